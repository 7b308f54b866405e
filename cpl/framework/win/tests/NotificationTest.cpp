/*
 * Drives the controls of an open dialog with messages and checks which events the dialog records,
 * and whether they count as made by the user or by the program. Where setting up a control would
 * itself raise events, the record is cleared before the step under test. Sent messages are
 * finished when the call returns, whereas the posted keys of the keyboard tests need Pump to take
 * them through the dialog's key handling.
 */
#include <windows.h>

#include <commctrl.h>

#include "OpenDialog.h"

namespace {

using Notifications = OpenDialogTest;

TEST_F(Notifications, TypingIsAUserChangeAndProgramTextIsNot)
{
    HWND edit = Window(IDC_EDIT);
    // Sent straight to the edit control, in the form a translated key press has, so it counts as
    // typing.
    SendMessageW(edit, WM_CHAR, 'x', 1);
    EXPECT_EQ(dialog->Count(DlgEvent::Change, IDC_EDIT, true), 1);
    dialog->Clear();
    ASSERT_EQ(Ctrl(IDC_EDIT)->SetText("program"), 0);
    EXPECT_EQ(dialog->Count(DlgEvent::Change, IDC_EDIT, false), 1);
    EXPECT_EQ(dialog->Count(DlgEvent::Change, IDC_EDIT, true), 0);
    // A failed SetText leaves later typing reported.
    EXPECT_EQ(Ctrl(IDC_EDIT)->SetText(nullptr), KX_DLG_NO_MEMORY);
    dialog->Clear();
    SendMessageW(edit, WM_CHAR, 'y', 1);
    EXPECT_EQ(dialog->Count(DlgEvent::Change, IDC_EDIT, true), 1);
}

TEST_F(Notifications, ComboSelectionByKey)
{
    IKxDlgCtrl* list = Ctrl(IDC_LIST);
    ASSERT_EQ(list->SetValue(0), 0);
    dialog->Clear();
    Key(list->GetHwnd(), VK_DOWN);
    EXPECT_EQ(list->GetValue(), 1);
    EXPECT_EQ(dialog->Count(DlgEvent::Change, IDC_LIST, true), 1);

    IKxDlgCtrl* combo = Ctrl(IDC_COMBO);
    ASSERT_EQ(combo->Command(1, -1, 0, 0, 0, const_cast<char*>("one"), nullptr), 0);
    ASSERT_EQ(combo->Command(1, -1, 0, 0, 0, const_cast<char*>("two"), nullptr), 0);
    ASSERT_EQ(combo->SetValue(0), 0);
    dialog->Clear();
    // CB_SETCURSEL does not raise CBN_SELCHANGE, so the test sends the notification that a user's
    // choice would bring.
    SendMessageW(combo->GetHwnd(), CB_SETCURSEL, 1, 0);
    SendMessageW(dialog->Hwnd(), WM_COMMAND, MAKEWPARAM(IDC_COMBO, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(combo->GetHwnd()));
    EXPECT_EQ(combo->GetValue(), 1) << "the selected item's text is in the edit field";
    EXPECT_EQ(dialog->Count(DlgEvent::Change, IDC_COMBO, true), 1);
}

TEST_F(Notifications, CheckBoxAndRadioClicks)
{
    SendMessageW(Window(IDC_CHECK), BM_CLICK, 0, 0);
    // The third button is clicked, but the change is reported under the id of the group's first
    // button, and the group's value is the index 2.
    SendMessageW(GetDlgItem(GetParent(Window(IDC_RADIO1)), IDC_RADIO3), BM_CLICK, 0, 0);
    // Keeps only the changes, so that their number and order can be compared exactly, whatever
    // focus events came between.
    std::vector<DlgEvent> changes;
    for (const DlgEvent& e : dialog->events) {
        if (e.kind == DlgEvent::Change) {
            changes.push_back(e);
        }
    }
    EXPECT_EQ(changes, (std::vector<DlgEvent>{{DlgEvent::Change, IDC_CHECK, true}, {DlgEvent::Change, IDC_RADIO1, true}}));
    EXPECT_EQ(Ctrl(IDC_RADIO1)->GetValue(), 2);
    EXPECT_EQ(Ctrl(IDC_CHECK)->GetValue(), 1);
}

TEST_F(Notifications, PushButtonIsACommand)
{
    // A push button's click arrives as a command, unlike the check box and radio clicks, which
    // arrive as changes.
    SendMessageW(Window(IDC_PUSH), BM_CLICK, 0, 0);
    EXPECT_EQ(dialog->Count(DlgEvent::Command, IDC_PUSH, true), 1);
}

TEST_F(Notifications, FocusGainedAndLost)
{
    // The edit control gains, loses and regains the focus: two gains and one loss. The list has
    // one of each.
    SetFocus(Window(IDC_EDIT));
    SetFocus(Window(IDC_LIST));
    SetFocus(Window(IDC_EDIT));
    EXPECT_EQ(dialog->Count(DlgEvent::Focus, IDC_EDIT, true), 2);
    EXPECT_EQ(dialog->Count(DlgEvent::Focus, IDC_EDIT, false), 1);
    EXPECT_EQ(dialog->Count(DlgEvent::Focus, IDC_LIST, true), 1);
    EXPECT_EQ(dialog->Count(DlgEvent::Focus, IDC_LIST, false), 1);
}

TEST_F(Notifications, ListViewSelection)
{
    IKxDlgCtrl* list = Ctrl(IDC_LISTVIEW);
    ASSERT_EQ(list->Command(1, -1, 0, 80, 0, const_cast<char*>("Name"), nullptr), 0);
    ASSERT_EQ(list->Command(5, -1, 0, 0, 0, nullptr, nullptr), 0);
    dialog->Clear();
    // The state is set on the window directly and not through the control's interface, so the
    // change counts as the user's.
    ListView_SetItemState(list->GetHwnd(), 0, LVIS_SELECTED, LVIS_SELECTED);
    // Checks for at least one, so the test does not rest on how many notifications a selection
    // brings.
    EXPECT_GE(dialog->Count(DlgEvent::Change, IDC_LISTVIEW, true), 1);
}

TEST_F(Notifications, TabClickHidesTheOldPageBeforeTheChange)
{
    HWND tab = Window(IDC_TAB);
    // A page's controls are children of the page window, so a control's parent is the page itself.
    HWND page1 = GetParent(Window(IDC_PAGE1_EDIT));
    HWND page2 = GetParent(Window(IDC_PAGE2_CHECK));
    ASSERT_TRUE(IsWindowVisible(page1));
    ASSERT_FALSE(IsWindowVisible(page2));
    // The flags start with the values that the checks below reject, so a hook that never ran
    // cannot pass.
    bool seen = false, page1Visible = true, page2Visible = true;
    // Visibility has to be read during the event; once the click is over, the new page is already
    // shown and the order can't be seen.
    dialog->changeHook = [&](int32_t id, bool byUser) {
        if (id == IDC_TAB && byUser) {
            seen = true;
            page1Visible = IsWindowVisible(page1);
            page2Visible = IsWindowVisible(page2);
        }
    };
    RECT item;
    // Index 1 is the second tab. Its rectangle gives the point to click, so no fixed position is
    // needed.
    ASSERT_TRUE(TabCtrl_GetItemRect(tab, 1, &item));
    Click(tab, (item.left + item.right) / 2, (item.top + item.bottom) / 2);
    // The hook refers to local variables, so it must be gone before they are.
    dialog->changeHook = nullptr;
    ASSERT_TRUE(seen);
    EXPECT_FALSE(page1Visible) << "the old page is hidden first";
    EXPECT_FALSE(page2Visible) << "the new page is shown after OnChange";
    EXPECT_TRUE(IsWindowVisible(page2));
    EXPECT_EQ(Ctrl(IDC_TAB)->GetValue(), 1);
}

TEST_F(Notifications, PageControlsReportToTheMainDialog)
{
    // The check box belongs to a page window, but its change must reach the main dialog under its
    // own id.
    SendMessageW(Window(IDC_PAGE2_CHECK), BM_CLICK, 0, 0);
    EXPECT_EQ(dialog->Count(DlgEvent::Change, IDC_PAGE2_CHECK, true), 1);
    SendMessageW(Window(IDC_PAGE1_EDIT), WM_CHAR, 'z', 1);
    EXPECT_EQ(dialog->Count(DlgEvent::Change, IDC_PAGE1_EDIT, true), 1);
}

} // namespace

namespace {

using Keyboard = OpenDialogTest;

TEST_F(Keyboard, MnemonicClicksItsControl)
{
    SetFocus(Window(IDC_EDIT));
    // Bit 29 of lParam, 0x20000000, says that Alt is held, as goes with WM_SYSCHAR.
    PostMessageW(Window(IDC_EDIT), WM_SYSCHAR, 'c', 0x20000000);
    Pump(dialog->Hwnd());
    EXPECT_EQ(Ctrl(IDC_CHECK)->GetValue(), 1);
    EXPECT_EQ(dialog->Count(DlgEvent::Change, IDC_CHECK, true), 1);
}

TEST_F(Keyboard, TabGoesFromTheTabControlIntoItsPage)
{
    HWND tab = Window(IDC_TAB);
    // FALSE asks for the next control and TRUE for the previous one. The page is a window of its
    // own, so the search has to go into it and come back out to the tab control.
    EXPECT_EQ(GetNextDlgTabItem(dialog->Hwnd(), tab, FALSE), Window(IDC_PAGE1_EDIT));
    EXPECT_EQ(GetNextDlgTabItem(dialog->Hwnd(), Window(IDC_PAGE1_EDIT), TRUE), tab);
}

TEST_F(Keyboard, ArrowsMoveWithinTheRadioGroup)
{
    ASSERT_EQ(Ctrl(IDC_RADIO1)->SetValue(0), 0);
    SetFocus(Window(IDC_RADIO1));
    dialog->Clear();
    // Right moves from the first button to the second, so the group's value goes from 0 to 1 with
    // a single change.
    PostMessageW(Window(IDC_RADIO1), WM_KEYDOWN, VK_RIGHT, 1);
    Pump(dialog->Hwnd());
    EXPECT_EQ(Ctrl(IDC_RADIO1)->GetValue(), 1);
    EXPECT_EQ(dialog->Count(DlgEvent::Change, IDC_RADIO1, true), 1);
}

} // namespace
