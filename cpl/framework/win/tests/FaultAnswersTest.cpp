/*
 * Makes handlers throw, makes an allocation fail and stops the framework, then checks that what
 * remains still works. The handlers throw while a window message is being handled, so the code
 * that calls them has to end the exception there and carry on. The start and stop test depends on
 * starts being counted, and it ends with a start so that the framework is running again.
 */
#include <windows.h>

#include <cstring>
#include <stdexcept>

#include "FailingAllocation.h"
#include "OpenDialog.h"
#include "kxdlg/KxControlGrid.h"
#include "kxdlg/KxDlgAdapters.h"
#include "kxdlg/KxMeter.h"

namespace {

class ThrowingDialog : public TestDialog {
  public:
    ThrowingDialog() : TestDialog(IDD_ALL_KINDS) {}
    // Records the event through the base class before throwing, so the count proves that the
    // handler ran. Changes made by the program do not throw.
    void OnChange(int32_t id, bool byUser) override
    {
        TestDialog::OnChange(id, byUser);
        if (byUser) {
            throw std::runtime_error("change");
        }
    }
    // Throws an int, which a handler for std::exception alone would not catch.
    bool OnCommand(int32_t) override { throw 42; }
};

using FaultAnswers = DisplayTest;

TEST_F(FaultAnswers, ThrowingHandlersLeaveTheDialogWorking)
{
    ThrowingDialog dialog;
    ASSERT_EQ(dialog.Create(false, nullptr, nullptr), 0);
    HWND check = dialog.GetControl(IDC_CHECK)->GetHwnd();
    // The second click on the check box shows that neither earlier throw blocked later events. Two
    // clicks take the box from 0 to 1 and back to the 0 expected below.
    SendMessageW(check, BM_CLICK, 0, 0);
    SendMessageW(dialog.GetControl(IDC_PUSH)->GetHwnd(), BM_CLICK, 0, 0);
    SendMessageW(check, BM_CLICK, 0, 0);
    EXPECT_EQ(dialog.Count(DlgEvent::Change, IDC_CHECK, true), 2);
    EXPECT_TRUE(IsWindow(dialog.Hwnd()));
    EXPECT_EQ(dialog.GetControl(IDC_CHECK)->GetValue(), 0);
    dialog.Close(1);
    Pump();
}

class ThrowingFilter : public KxHWNDCtrlAdapter {
  public:
    using KxHWNDCtrlAdapter::KxHWNDCtrlAdapter;
    // A throw here has to count as "not handled", so that the control's own procedure still gets
    // the message and stores the text.
    bool FilterMessage(UINT, WPARAM, LPARAM, LRESULT*) override { throw std::runtime_error("filter"); }
};

TEST_F(FaultAnswers, ThrowingAdapterPassesTheMessageOn)
{
    HWND host = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    HWND text = CreateWindowExW(0, L"Static", L"", WS_CHILD, 0, 0, 40, 10, host, nullptr, nullptr, nullptr);
    {
        // The inner block ends the adapter before DestroyWindow takes away the host together with
        // its child.
        ThrowingFilter adapter(text, nullptr);
        EXPECT_EQ(adapter.SetText("still set"), 0);
        wchar_t back[16];
        GetWindowTextW(text, back, 16);
        EXPECT_STREQ(back, L"still set");
    }
    DestroyWindow(host);
}

TEST_F(FaultAnswers, FailedGridAllocationKeepsTheCountsBalanced)
{
    HWND host = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr, nullptr,
                                nullptr);
    // Dividing by 8 rounds down, so one more element covers the remainder; uint64_t elements also
    // give the buffer 8-byte alignment.
    std::vector<uint64_t> storage(GridDescriptionSize(1) / 8 + 1);
    auto* d = reinterpret_cast<GridDescription*>(storage.data());
    *d = {2, 1, 20, 0};
    // Six letters and the terminator at 2 bytes each make 14.
    std::memcpy(GridColumns(d)[0].className, u"Static", 14);
    GridColumns(d)[0].width = 50;
    // The failure is armed around the first creation only. The second uses the same description
    // and must succeed, so the failed try may leave nothing behind that blocks it.
    FailNextAllocations(1);
    HWND failed = CreateWindowExW(0, KX_GRID_CLASS, L"", WS_CHILD | KX_GRID_NO_HEADER_STYLE, 0, 0, 60, 50, host,
                                  nullptr, GetModuleHandleW(nullptr), d);
    FailNextAllocations(0);
    EXPECT_EQ(failed, nullptr);
    HWND grid = CreateWindowExW(0, KX_GRID_CLASS, L"", WS_CHILD | KX_GRID_NO_HEADER_STYLE, 0, 0, 60, 50, host, nullptr,
                                GetModuleHandleW(nullptr), d);
    ASSERT_NE(grid, nullptr);
    EXPECT_NE(SendMessageW(grid, GRID_GETCELL, 1, 0), 0);
    DestroyWindow(host);
}

TEST_F(FaultAnswers, ThemeAndImageLibrariesReloadAfterAStop)
{
    EXPECT_TRUE(KxDlgHasThemes());
    EXPECT_TRUE(KxDlgHasGdiplus());
    // This start comes on top of one already in force: the first stop takes the count from 2 to 1,
    // the second to 0.
    ASSERT_EQ(StartDialogFramework(0, KxMeterAdapterFactory, nullptr), 0);
    StopDialogFramework();
    EXPECT_TRUE(KxDlgHasThemes()) << "still started once";
    StopDialogFramework();
    EXPECT_FALSE(KxDlgHasThemes());
    EXPECT_FALSE(KxDlgHasGdiplus());
    // If this stop took the count to -1, the next start would only bring it back to 0 and the
    // libraries would stay unloaded.
    StopDialogFramework(); // below zero: nothing
    ASSERT_EQ(StartDialogFramework(0, KxMeterAdapterFactory, nullptr), 0);
    EXPECT_TRUE(KxDlgHasThemes());
    EXPECT_TRUE(KxDlgHasGdiplus());
}

} // namespace
