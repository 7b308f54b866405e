/*
 * Exercises single operations of dialog controls and of the dialog itself, and checks them through
 * plain window messages and styles rather than through the framework's own answers alone. Most
 * tests use the open dialog of the fixture. The caption and key tests create a small dialog of
 * their own, because they need access to the implementation or a different constructor argument.
 */
#include <windows.h>

#include <commctrl.h>

#include "OpenDialog.h"

namespace {

using SmallOperations = OpenDialogTest;

// Text outside the up-down range is accepted while typing and pulled to the nearest end when the
// focus leaves: with 0 to 50, "75" becomes 50 and "-3" becomes 0.
TEST_F(SmallOperations, EditBoxKeepsItsUpDownRangeWhenFocusLeaves)
{
    HWND spin = GetDlgItem(dialog->Hwnd(), IDC_SPIN);
    ASSERT_TRUE(spin);
    SendMessageW(spin, UDM_SETRANGE32, 0, 50);
    IKxDlgCtrl* edit = Ctrl(IDC_EDIT);
    SetFocus(edit->GetHwnd());
    ASSERT_EQ(edit->SetText("75"), 0);
    // Moving the focus to another control is what triggers the correction, so the value is read
    // only afterwards.
    SetFocus(Window(IDC_LIST));
    EXPECT_EQ(edit->GetValue(), 50);
    SetFocus(edit->GetHwnd());
    ASSERT_EQ(edit->SetText("-3"), 0);
    SetFocus(Window(IDC_LIST));
    EXPECT_EQ(edit->GetValue(), 0);
    // The up-down control follows the edit box.
    edit->Enable(false);
    EXPECT_FALSE(IsWindowEnabled(spin));
    edit->Show(false);
    EXPECT_FALSE(IsWindowVisible(spin));
    EXPECT_EQ(edit->Command(2, 3, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(SendMessageW(edit->GetHwnd(), EM_GETLIMITTEXT, 0, 0), 3);
    EXPECT_EQ(edit->Command(3, 1, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(GetWindowLongW(edit->GetHwnd(), GWL_STYLE) & ES_NUMBER);
    EXPECT_EQ(edit->Command(1, 1, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(GetWindowLongW(edit->GetHwnd(), GWL_STYLE) & ES_READONLY);
}

TEST_F(SmallOperations, ButtonBecomesTheDefaultAndStopsBeingIt)
{
    IKxDlgCtrl* push = Ctrl(IDC_PUSH);
    EXPECT_EQ(push->Command(1, 1, 0, 0, 0, nullptr, nullptr), 0);
    // DM_GETDEFID returns the id in the low word and a marker in the high word, so only the low
    // word is compared.
    EXPECT_EQ(LOWORD(SendMessageW(dialog->Hwnd(), DM_GETDEFID, 0, 0)), IDC_PUSH);
    // The low four style bits hold the button type as one number, not as separate flags, so they
    // are masked and compared whole.
    EXPECT_EQ(GetWindowLongW(push->GetHwnd(), GWL_STYLE) & 0xF, BS_DEFPUSHBUTTON);
    EXPECT_EQ(push->Command(1, 0, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetWindowLongW(push->GetHwnd(), GWL_STYLE) & 0xF, BS_PUSHBUTTON);
    EXPECT_NE(LOWORD(SendMessageW(dialog->Hwnd(), DM_GETDEFID, 0, 0)), IDC_PUSH);
}

TEST_F(SmallOperations, RadioGroupShowsAndHidesTogether)
{
    Ctrl(IDC_RADIO1)->Show(false);
    for (int id : {IDC_RADIO1, IDC_RADIO2, IDC_RADIO3}) {
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog->Hwnd(), id))) << id;
    }
    EXPECT_TRUE(IsWindowVisible(Window(IDC_LIST))) << "the next group stays";
    // The group has three buttons, so 3 is refused.
    EXPECT_EQ(Ctrl(IDC_RADIO1)->SetValue(3), KX_DLG_SET_FAILED);
}

TEST_F(SmallOperations, TabShowHidesEveryPage)
{
    IKxDlgCtrl* tab = Ctrl(IDC_TAB);
    tab->Show(false);
    // The edit box sits on a page window, and its parent is that page. IsWindowVisible also looks
    // at the ancestors.
    EXPECT_FALSE(IsWindowVisible(GetParent(Window(IDC_PAGE1_EDIT))));
    EXPECT_FALSE(IsWindowVisible(tab->GetHwnd()));
    tab->Show(true);
    EXPECT_TRUE(IsWindowVisible(GetParent(Window(IDC_PAGE1_EDIT))));
    // Showing the tab again must bring back the current page only, not every page it hid.
    EXPECT_FALSE(IsWindowVisible(GetParent(Window(IDC_PAGE2_CHECK))));
}

class CaptionDialog : public TestDialog {
  public:
    CaptionDialog() : TestDialog(IDD_SMALL) {}
    KxDlgImplWin32* Impl() { return _impl; }
};

TEST_F(SmallOperations, CaptionAndCloseItem)
{
    CaptionDialog small;
    EXPECT_EQ(small.Impl()->SetCaption("x"), KX_DLG_CAPTION_FAILED) << "not open";
    ASSERT_EQ(small.Create(false, nullptr, nullptr), 0);
    // The caption goes in as UTF-8: the bytes C3 A9 must arrive as the single character U+00E9.
    EXPECT_EQ(small.Impl()->SetCaption("Caption \xc3\xa9"), 0);
    wchar_t text[32];
    GetWindowTextW(small.Hwnd(), text, 32);
    EXPECT_STREQ(text, L"Caption \u00e9");
    EXPECT_EQ(small.Impl()->SetCaption(nullptr), KX_DLG_CAPTION_FAILED);
    small.Impl()->EnableCloseItem(false);
    // With FALSE, GetSystemMenu returns the window's current menu; TRUE would reset it and undo
    // the change under test.
    EXPECT_TRUE(GetMenuState(GetSystemMenu(small.Hwnd(), FALSE), SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED);
    small.Impl()->EnableCloseItem(true);
    EXPECT_FALSE(GetMenuState(GetSystemMenu(small.Hwnd(), FALSE), SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED);
    small.Impl()->Show(false);
    EXPECT_FALSE(small.Impl()->IsVisible());
    small.Close(1);
}

class AllKeys : public KxDialog {
  public:
    // The last argument is 1 here where TestDialog passes 0, and this makes the dialog claim all
    // keys.
    AllKeys() : KxDialog(GetModuleHandleW(nullptr), IDD_SMALL, nullptr, 1) {}
};

TEST_F(SmallOperations, WantAllKeysAnswersTheDialogCode)
{
    AllKeys dialog;
    ASSERT_EQ(dialog.Create(false, nullptr, nullptr), 0);
    EXPECT_EQ(SendMessageW(dialog.Hwnd(), WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);
    dialog.Close(1);
}

} // namespace
