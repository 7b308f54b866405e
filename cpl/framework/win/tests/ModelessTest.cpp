/*
 * Opens dialogs without a modal loop and checks how their end is reported: through a close
 * callback, through the owner being enabled again and through the handle becoming null. Create
 * returns while the dialog is still open, so the tests run the message queue themselves, with Pump
 * or a GetMessageW loop.
 */
#include <windows.h>

#include "DisplayFixture.h"
#include "TestIds.h"

namespace {

using Modeless = DisplayTest;

// Counts the calls besides keeping the last arguments, as a repeated call with equal arguments
// would not show otherwise.
class CountingClose : public IKxDlgCloseCallback {
  public:
    void OnDialogClosed(KxDialog* dialog, int32_t result, void* data) override
    {
        ++calls;
        lastDialog = dialog;
        lastResult = result;
        lastData = data;
    }
    int calls = 0;
    KxDialog* lastDialog = nullptr;
    int32_t lastResult = 0;
    void* lastData = nullptr;
};

TEST_F(Modeless, CloseCallbackRunsOnce)
{
    TestDialog dialog(IDD_SMALL);
    CountingClose callback;
    int data = 0;
    ASSERT_EQ(dialog.Create(false, &callback, &data), 0);
    EXPECT_TRUE(IsWindowVisible(dialog.Hwnd()));
    dialog.Close(5);
    // The first code wins: this second Close must neither replace the 5 nor bring another
    // callback.
    dialog.Close(6);
    Pump();
    EXPECT_EQ(callback.calls, 1);
    EXPECT_EQ(callback.lastDialog, &dialog);
    EXPECT_EQ(callback.lastResult, 5);
    EXPECT_EQ(callback.lastData, &data);
    EXPECT_EQ(dialog.Hwnd(), nullptr);
}

TEST_F(Modeless, OwnedDialogDisablesAndReenablesItsOwner)
{
    HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP | WS_VISIBLE, 10, 10, 100, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_TRUE(owner);
    TestDialog dialog(IDD_SMALL, owner);
    ASSERT_EQ(dialog.CreateOwned(true, nullptr, nullptr), 0);
    EXPECT_FALSE(IsWindowEnabled(owner));
    // Enter in a modeless dialog goes through the dialog's keyboard handling.
    PostMessageW(GetDlgItem(dialog.Hwnd(), IDC_EDIT), WM_KEYDOWN, VK_RETURN, 1);
    Pump(dialog.Hwnd());
    EXPECT_EQ(dialog.Hwnd(), nullptr);
    // An owner left disabled would take no more mouse or keyboard input after the dialog is gone.
    EXPECT_TRUE(IsWindowEnabled(owner));
    DestroyWindow(owner);
}

TEST_F(Modeless, RefusedInitAnswers1199)
{
    TestDialog dialog(IDD_SMALL);
    dialog.initAnswer = false;
    CountingClose callback;
    EXPECT_EQ(dialog.Create(false, &callback, nullptr), KX_DLG_INIT_REFUSED);
    EXPECT_EQ(dialog.CreateOwned(false, &callback, nullptr), KX_DLG_INIT_REFUSED);
    // A refused start is reported twice over, by the return value and by the callback: one call
    // from Create, one from CreateOwned.
    EXPECT_EQ(callback.calls, 2);
}

TEST_F(Modeless, TimerTicksReachOnTimer)
{
    class Ticking : public TestDialog {
      public:
        Ticking() : TestDialog(IDD_SMALL) {}
        void OnTimer(uint32_t) override { ++ticks; }
        int ticks = 0;
    } dialog;
    ASSERT_EQ(dialog.Create(false, nullptr, nullptr), 0);
    dialog.SetTimer(1);
    // The tick is awaited as a message, not by time.
    MSG message;
    // GetMessageW waits until a message arrives. It answers 0 for WM_QUIT and -1 for an error, and
    // the loop ends on both without dispatching.
    while (dialog.ticks == 0 && GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    EXPECT_GE(dialog.ticks, 1);
    dialog.Close(1);
}

} // namespace
