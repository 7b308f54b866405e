/*
 * Opens small dialogs modally and checks the number DoModal answers for each way out: a button, a
 * key, the close command, an explicit Close code, or a failure while opening. Many tests go
 * through RunModal, which gives the dialog a script; the script acts on the open window from
 * inside the call, since DoModal returns only after the dialog has closed. Failure tests call
 * DoModal directly and also check that Hwnd is null again.
 */
#include <windows.h>

#include <stdexcept>
#include <thread>

#include "DisplayFixture.h"
#include "TestIds.h"

namespace {

using DoModal = DisplayTest;

// Runs script inside the modal loop of a small dialog and answers DoModal.
int32_t RunModal(std::function<void(TestDialog&)> script, bool allowOK = true)
{
    TestDialog dialog(IDD_SMALL);
    dialog.allowOK = allowOK;
    dialog.script = std::move(script);
    return dialog.DoModal(true);
}

// Posts the key instead of sending it, so that it passes through the modal loop, where Enter and
// Escape are turned into dialog actions; a sent message would go straight to the control's window
// procedure. The edit control stands in when the focus is outside the dialog.
void PostKey(HWND dialog, UINT key)
{
    HWND focus = GetFocus();
    HWND target = focus && IsChild(dialog, focus) ? focus : GetDlgItem(dialog, IDC_EDIT);
    PostMessageW(target, WM_KEYDOWN, key, 1);
    // In this lParam the repeat count is 1, and bits 30 and 31 mark a key that was down and is now
    // released.
    PostMessageW(target, WM_KEYUP, key, 0xC0000001);
}

TEST_F(DoModal, AnswersTheWayItClosed)
{
    EXPECT_EQ(RunModal([](TestDialog& d) { SendMessageW(GetDlgItem(d.Hwnd(), IDOK), BM_CLICK, 0, 0); }), 1);
    EXPECT_EQ(RunModal([](TestDialog& d) { SendMessageW(GetDlgItem(d.Hwnd(), IDCANCEL), BM_CLICK, 0, 0); }), 2);
    EXPECT_EQ(RunModal([](TestDialog& d) { PostKey(d.Hwnd(), VK_RETURN); }), 1);
    EXPECT_EQ(RunModal([](TestDialog& d) { PostKey(d.Hwnd(), VK_ESCAPE); }), 2);
    EXPECT_EQ(RunModal([](TestDialog& d) { PostMessageW(d.Hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0); }), 2);
    // Close passes its code through unchanged, even 0, negative numbers and a value DoModal also
    // uses for its own failure.
    for (int32_t code : {0, -1, 12345, int32_t(KX_DLG_CREATE_FAILED), INT32_MIN}) {
        EXPECT_EQ(RunModal([code](TestDialog& d) { d.Close(code); }), code);
    }
}

TEST_F(DoModal, RefusedInitAnswers1199)
{
    TestDialog dialog(IDD_SMALL);
    dialog.initAnswer = false;
    EXPECT_EQ(dialog.DoModal(false), KX_DLG_INIT_REFUSED);
    EXPECT_EQ(dialog.Hwnd(), nullptr);
    // It opens again afterwards.
    dialog.initAnswer = true;
    dialog.script = [](TestDialog& d) { d.Close(7); };
    EXPECT_EQ(dialog.DoModal(false), 7);
}

TEST_F(DoModal, OtherThreadAndMissingTemplateAnswer1197)
{
    TestDialog dialog(IDD_SMALL);
    int32_t answer = 0;
    // join() orders the write to answer before the read below, so a plain integer is enough.
    std::thread other([&] { answer = dialog.DoModal(false); });
    other.join();
    EXPECT_EQ(answer, KX_DLG_CREATE_FAILED);
    EXPECT_EQ(dialog.Hwnd(), nullptr);
    EXPECT_EQ(FindWindowW(nullptr, L"Small"), nullptr) << "nothing is shown";

    TestDialog missing(IDD_MISSING);
    EXPECT_EQ(missing.DoModal(false), KX_DLG_CREATE_FAILED);
    EXPECT_EQ(missing.Create(false, nullptr, nullptr), KX_DLG_CREATE_FAILED);
}

TEST_F(DoModal, AlreadyOpenAnswers1195)
{
    int32_t again = 0, create = 0;
    // Both calls are made while the outer DoModal is still running. They must return at once and
    // leave its own answer, the 1 from Close, untouched.
    EXPECT_EQ(RunModal([&](TestDialog& d) {
                  again = d.DoModal(false);
                  create = d.Create(false, nullptr, nullptr);
                  d.Close(1);
              }),
              1);
    EXPECT_EQ(again, KX_DLG_ALREADY_OPEN);
    EXPECT_EQ(create, KX_DLG_ALREADY_OPEN);
}

TEST_F(DoModal, RefusedOKKeepsItOpen)
{
    bool stillOpen = false;
    EXPECT_EQ(RunModal(
                  [&](TestDialog& d) {
                      // The handle is taken before the click, so a window closed and created anew
                      // would not pass as still open.
                      HWND window = d.Hwnd();
                      SendMessageW(GetDlgItem(window, IDOK), BM_CLICK, 0, 0);
                      stillOpen = IsWindow(window) && d.Hwnd() == window;
                      d.allowOK = true;
                      SendMessageW(GetDlgItem(window, IDOK), BM_CLICK, 0, 0);
                  },
                  false),
              1);
    EXPECT_TRUE(stillOpen);
}

// The exception must not leave DoModal or Create; both turn it into an answer code.
class ThrowingInit : public TestDialog {
  public:
    ThrowingInit() : TestDialog(IDD_SMALL) {}
    bool OnInit() override { throw std::runtime_error("init"); }
};

TEST_F(DoModal, ThrowingInitClosesWith1198)
{
    ThrowingInit dialog;
    EXPECT_EQ(dialog.DoModal(false), KX_DLG_NO_MEMORY);
    EXPECT_EQ(dialog.Hwnd(), nullptr);
    EXPECT_EQ(dialog.Create(false, nullptr, nullptr), KX_DLG_NO_MEMORY);
}

TEST_F(DoModal, CutInitialisationRecordsAreNotSent)
{
    TestDialog dialog(IDD_BAD_INIT);
    // The 3 can only come back if the dialog opened and ran this script despite its template's
    // data.
    dialog.script = [](TestDialog& d) { d.Close(3); };
    EXPECT_EQ(dialog.DoModal(false), 3);
}

} // namespace
