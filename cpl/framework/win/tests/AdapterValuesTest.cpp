/*
 * Checks the control adapters against real windows of an open test dialog, through the IKxDlgCtrl
 * interface. Tests drive SetValue, GetValue, SetText, GetText and the numbered Command operations,
 * then compare return codes, GetLastError, the window's own state and the events the dialog
 * recorded. Op numbers belong to the adapter kind, so the same number means different things in
 * different tests. Events pile up in the dialog, so a test clears them just before the step whose
 * reports it counts.
 */
#include <windows.h>

#include <commctrl.h>

#include <cstring>
#include <string>
#include <vector>

#include "OpenDialog.h"
#include "kxdlg/KxDlgAdapters.h"
#include "kxdlg/KxMeter.h"

namespace {

using AdapterValues = OpenDialogTest;

// One control and the values to set in turn. Where reports is true, each value must differ from
// the one before it, and the first from the control's starting value, or the expected change
// report would not come.
struct ValueCase {
    uint32_t id;
    std::vector<int32_t> values;
    bool reports; // the adapter reports program changes to its dialog
};

// Sets each value, reads it back and expects exactly one report, then sets it again and expects
// silence.
TEST_F(AdapterValues, SetReadBackAndReportOncePerChange)
{
    // Items for the combo boxes and the list view first.
    ASSERT_EQ(Ctrl(IDC_COMBO)->Command(1, -1, 0, 0, 0, const_cast<char*>("alpha"), nullptr), 0);
    ASSERT_EQ(Ctrl(IDC_COMBO)->Command(1, -1, 0, 0, 0, const_cast<char*>("Beta"), nullptr), 0);
    // The values have to exist in the control: the combo box has the two items just added, and the
    // tab control has two pages. The edit box takes both ends of the int32_t range.
    const std::vector<ValueCase> cases = {
        {IDC_CHECK, {1, 0, 1}, true},
        {IDC_RADIO1, {2, 0, 1}, true},
        {IDC_LIST, {1, 0}, true},
        {IDC_COMBO, {1, 0}, true},
        {IDC_EDIT, {42, -7, INT32_MAX, INT32_MIN}, true},
        {IDC_TAB, {1, 0}, true},
        {IDC_PROGRESS, {30, 60}, true},
        {IDC_DEFERRED, {5, 2}, true},
        {IDC_IMMEDIATE, {7, 0}, true},
        {IDC_PICTURE, {2, 3}, true},
        {IDC_METER, {8, 3}, false},
    };
    for (const ValueCase& c : cases) {
        IKxDlgCtrl* ctrl = Ctrl(c.id);
        ASSERT_NE(ctrl->GetHwnd(), nullptr) << c.id;
        for (int32_t v : c.values) {
            dialog->Clear();
            EXPECT_EQ(ctrl->SetValue(v), 0) << c.id << " set " << v;
            EXPECT_EQ(ctrl->GetValue(), v) << c.id;
            EXPECT_EQ(ctrl->GetLastError(), 0) << c.id;
            // A change made by the program is counted under false; under true nothing may turn up.
            EXPECT_EQ(dialog->Count(DlgEvent::Change, static_cast<int32_t>(c.id), false), c.reports ? 1 : 0)
                << c.id << " set " << v;
            EXPECT_EQ(dialog->Count(DlgEvent::Change, static_cast<int32_t>(c.id), true), 0) << c.id;
            dialog->Clear();
            EXPECT_EQ(ctrl->SetValue(v), 0) << c.id;
            EXPECT_TRUE(dialog->events.empty()) << c.id << ": the same value again reports " << dialog->events.size();
        }
    }
}

// A dynamic_cast also accepts derived classes, so these lines prove that an adapter is at least of
// the named kind.
TEST_F(AdapterValues, AdapterKindsOfTheTemplate)
{
    EXPECT_NE(dynamic_cast<KxHWNDStaticImageAdapter*>(Ctrl(IDC_ICONSTATIC)), nullptr);
    EXPECT_NE(dynamic_cast<KxHWNDStaticImageAdapter*>(Ctrl(IDC_GROUP)), nullptr);
    EXPECT_NE(dynamic_cast<KxHWNDButtonAdapter*>(Ctrl(IDC_PUSH)), nullptr);
    EXPECT_NE(dynamic_cast<KxHWNDToggleAdapter*>(Ctrl(IDOK)), nullptr); // a default push button
    EXPECT_NE(dynamic_cast<KxHWNDToggleAdapter*>(Ctrl(IDC_RADIO2)), nullptr);
    EXPECT_NE(dynamic_cast<KxHWNDRadioAdapter*>(Ctrl(IDC_RADIO1)), nullptr);
    EXPECT_NE(dynamic_cast<KxHWNDEditBoxAdapter*>(Ctrl(IDC_EDIT)), nullptr);
    EXPECT_NE(dynamic_cast<KxHWNDListViewAdapter*>(Ctrl(IDC_LISTVIEW)), nullptr);
    EXPECT_NE(dynamic_cast<KxHWNDMeterAdapter*>(Ctrl(IDC_METER)), nullptr);
    // Page controls are in the main dialog's map.
    EXPECT_NE(Ctrl(IDC_PAGE1_EDIT)->GetHwnd(), nullptr);
    EXPECT_NE(Ctrl(IDC_PAGE2_CHECK)->GetHwnd(), nullptr);
    EXPECT_EQ(Ctrl(IDC_SPIN)->GetHwnd(), nullptr); // up-down controls get no adapter
}

// A line feed becomes CR LF in the window and is folded back on reading. The reported length is
// taken before folding: "a\r\nb" plus the terminator is 5, although the folded text needs only 4
// bytes.
TEST_F(AdapterValues, TextFoldsLineFeedsAndCountsBeforeFolding)
{
    IKxDlgCtrl* text = Ctrl(IDC_TEXT);
    ASSERT_EQ(text->SetText("a\nb"), 0);
    wchar_t raw[16];
    ASSERT_EQ(GetWindowTextW(text->GetHwnd(), raw, 16), 4);
    EXPECT_STREQ(raw, L"a\r\nb");
    uint32_t length = 0;
    // A null buffer is a size query: the call returns KX_DLG_NO_MEMORY but still fills in the
    // length.
    EXPECT_EQ(text->GetText(nullptr, &length), KX_DLG_NO_MEMORY);
    EXPECT_EQ(length, 5u);
    char buffer[8];
    // Filled with '#', so that the string comparison also proves the terminator was written.
    std::memset(buffer, '#', sizeof buffer);
    length = sizeof buffer;
    EXPECT_EQ(text->GetText(buffer, &length), 0);
    EXPECT_STREQ(buffer, "a\nb");
    EXPECT_EQ(length, 5u);
    length = 0;
    buffer[0] = '#';
    text->GetText(buffer, &length);
    EXPECT_EQ(buffer[0], '#') << "nothing is written at length 0";
    ASSERT_EQ(text->SetText("\xc3\xa9t\xc3\xa9"), 0); // UTF-8 both ways
    // Set again because length is both input and output, and the call above left its own value in
    // it. The text takes 5 bytes plus the terminator.
    length = sizeof buffer;
    EXPECT_EQ(text->GetText(buffer, &length), 0);
    EXPECT_STREQ(buffer, "\xc3\xa9t\xc3\xa9");
}

// 2147483648 is one more than INT32_MAX and must be refused, while -2147483648 is exactly
// INT32_MIN and must pass. As -1 is also a valid number, GetLastError tells the failure apart.
TEST_F(AdapterValues, EditNumbersOutsideI32AreNotNumbers)
{
    IKxDlgCtrl* edit = Ctrl(IDC_EDIT);
    ASSERT_EQ(edit->SetText("2147483648"), 0);
    EXPECT_EQ(edit->GetValue(), -1);
    EXPECT_EQ(edit->GetLastError(), KX_DLG_GET_FAILED);
    ASSERT_EQ(edit->SetText("-2147483648"), 0);
    EXPECT_EQ(edit->GetValue(), INT32_MIN);
}

// Op 1 inserts at a, or appends for -1; op 3 reads text and data, op 4 replaces a text, op 7
// searches, op 6 counts and op 2 with -1 removes everything. Appending "Alpha" and then inserting
// "Zulu" at 0 gives Zulu, Init, Second, Alpha, an order that a sorted list would not keep.
TEST_F(AdapterValues, ListComboKeepsInsertionOrderAndMatchesTextExactly)
{
    IKxDlgCtrl* list = Ctrl(IDC_LIST);
    // "Init" and "Second" came from the dialog-initialisation records.
    ASSERT_EQ(list->Command(6, 0, 0, 0, 0, nullptr, nullptr), 2);
    int tag = 0;
    ASSERT_EQ(list->Command(1, -1, 0, 0, 0, const_cast<char*>("Alpha"), &tag), 0);
    ASSERT_EQ(list->Command(1, 0, 0, 0, 0, const_cast<char*>("Zulu"), nullptr), 0);
    char text[16];
    void* data = nullptr;
    const char* expected[] = {"Zulu", "Init", "Second", "Alpha"};
    for (int i = 0; i < 4; ++i) {
        text[0] = '#';
        ASSERT_EQ(list->Command(3, i, 0, 0, 0, text, nullptr), 0);
        EXPECT_EQ(text[0], '#') << "a 0-byte buffer gets nothing";
        // b is the buffer size in bytes. The call above passes 0 and must leave the text alone.
        ASSERT_EQ(list->Command(3, i, sizeof text, 0, 0, text, &data), 0);
        EXPECT_STREQ(text, expected[i]);
    }
    // With a = 1 the search goes by the data pointer, with a = 0 by the text, where case counts.
    // Both find "Alpha" at index 3.
    EXPECT_EQ(list->Command(7, 1, 0, 0, 0, nullptr, &tag), 3);
    EXPECT_EQ(list->Command(7, 0, 0, 0, 0, const_cast<char*>("Alpha"), nullptr), 3);
    EXPECT_EQ(list->Command(7, 0, 0, 0, 0, const_cast<char*>("alpha"), nullptr), -1);
    // Replacing a text keeps the item's place and data.
    ASSERT_EQ(list->Command(4, 3, 0, 0, 0, const_cast<char*>("Omega"), nullptr), 0);
    ASSERT_EQ(list->Command(3, 3, sizeof text, 0, 0, text, &data), 0);
    EXPECT_STREQ(text, "Omega");
    EXPECT_EQ(data, &tag);
    // Small buffers: cut and terminated.
    char small[3] = {'#', '#', '#'};
    // Three bytes hold "Om" and the terminator.
    ASSERT_EQ(list->Command(3, 3, 3, 0, 0, small, nullptr), 0);
    EXPECT_STREQ(small, "Om");
    ASSERT_EQ(list->Command(2, -1, 0, 0, 0, nullptr, nullptr), 0);
    // The list is empty now, so a search and a read both answer -1.
    EXPECT_EQ(list->Command(7, 1, 0, 0, 0, nullptr, &tag), -1);
    EXPECT_EQ(list->Command(3, 0, sizeof text, 0, 0, text, nullptr), -1);
    EXPECT_EQ(list->GetLastError(), KX_DLG_ITEM_FAILED);
}

// The value is the index of the item whose text equals the edit text. CB_FINDSTRINGEXACT ignores
// case, so a lookup by that message alone would find "Beta" for "beta".
TEST_F(AdapterValues, EditComboMatchesItsTextWithCase)
{
    IKxDlgCtrl* combo = Ctrl(IDC_COMBO);
    ASSERT_EQ(combo->Command(1, -1, 0, 0, 0, const_cast<char*>("Beta"), nullptr), 0);
    ASSERT_EQ(combo->SetText("beta"), 0);
    EXPECT_EQ(combo->GetValue(), -1);
    ASSERT_EQ(combo->SetText("Beta"), 0);
    EXPECT_EQ(combo->GetValue(), 0);
}

// Page numbers stay fixed while tabs come and go. Hiding the selected page 1 must select page 0
// and swap the page windows.
TEST_F(AdapterValues, TabPagesHideAndComeBackInPlace)
{
    IKxDlgCtrl* tab = Ctrl(IDC_TAB);
    HWND window = tab->GetHwnd();
    ASSERT_EQ(TabCtrl_GetItemCount(window), 2);
    ASSERT_EQ(tab->SetValue(1), 0);
    ASSERT_EQ(tab->Command(1, 1, 0, 0, 0, nullptr, nullptr), 0); // hide the selected page
    EXPECT_EQ(TabCtrl_GetItemCount(window), 1);
    EXPECT_EQ(tab->GetValue(), 0);
    EXPECT_EQ(tab->Command(2, 1, 0, 0, 0, nullptr, nullptr), 0);
    // A page control's parent is its page dialog, so this looks at the page windows themselves.
    EXPECT_TRUE(IsWindowVisible(GetParent(Window(IDC_PAGE1_EDIT))));
    EXPECT_FALSE(IsWindowVisible(GetParent(Window(IDC_PAGE2_CHECK))));
    // Hides page 0 as well, then restores in reverse order: page 1 enters an empty control, and
    // page 0 must still land in front of it, as the text of item 0 shows.
    ASSERT_EQ(tab->Command(1, 0, 0, 0, 0, nullptr, nullptr), 0);
    ASSERT_EQ(tab->Command(1, 1, 1, 0, 0, nullptr, nullptr), 0);
    ASSERT_EQ(tab->Command(1, 0, 1, 0, 0, nullptr, nullptr), 0);
    ASSERT_EQ(TabCtrl_GetItemCount(window), 2);
    wchar_t text[32];
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 32;
    ASSERT_TRUE(TabCtrl_GetItem(window, 0, &item));
    EXPECT_STREQ(text, L"Page One");
    EXPECT_EQ(tab->Command(1, 7, 1, 0, 0, nullptr, nullptr), -1);
    EXPECT_EQ(tab->GetLastError(), KX_DLG_NO_PAGE);
    EXPECT_EQ(tab->SetValue(5), KX_DLG_SET_FAILED);
}

// Op 1 adds a column, with b = 0 for text and 1 for icons; op 5 adds a row with its data and
// returns its index, and op 10 fills a cell. Ops 11 and 12 count rows and columns, op 9 finds a
// row by its data and op 7 returns that data.
TEST_F(AdapterValues, ListViewCommands)
{
    IKxDlgCtrl* list = Ctrl(IDC_LISTVIEW);
    // With this style the control does not destroy its image lists when it is destroyed.
    EXPECT_TRUE(GetWindowLongW(list->GetHwnd(), GWL_STYLE) & LVS_SHAREIMAGELISTS);
    ASSERT_EQ(list->Command(1, -1, 0, 80, 0, const_cast<char*>("Name"), nullptr), 0);
    ASSERT_EQ(list->Command(1, -1, 1, 20, 0, const_cast<char*>("Icon"), nullptr), 0);
    EXPECT_EQ(list->Command(12, 0, 0, 0, 0, nullptr, nullptr), 2);
    EXPECT_EQ(list->Command(13, 1, 0, 0, 0, nullptr, nullptr), 1);
    // The addresses of these elements serve as distinct row data.
    int tags[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(list->Command(5, -1, 0, 0, 0, &tags[i], nullptr), i);
        ASSERT_EQ(list->Command(10, i, 0, 0, 0, const_cast<char*>("row"), nullptr), 0);
    }
    // Column 1 was added as an icon column, so the pointer is an icon resource id here and not a
    // text.
    ASSERT_EQ(list->Command(10, 0, 1, 0, 0, MAKEINTRESOURCEA(32512), nullptr), 0); // a system icon
    EXPECT_EQ(list->Command(11, 0, 0, 0, 0, nullptr, nullptr), 3);
    EXPECT_EQ(list->Command(9, 0, 0, 0, 0, &tags[2], nullptr), 2);
    void* data = nullptr;
    ASSERT_EQ(list->Command(7, 1, 0, 0, 0, &data, nullptr), 0);
    EXPECT_EQ(data, &tags[1]);
    for (int i = 0; i < 3; ++i) {
        ListView_SetItemState(list->GetHwnd(), i, LVIS_SELECTED, LVIS_SELECTED);
    }
    EXPECT_EQ(list->Command(14, 0, 0, 0, 0, nullptr, nullptr), 3);
    int32_t picked[4] = {-1, -1, -1, -1};
    // Three rows are selected but a allows two, so rows 0 and 1 are written and the -1 behind them
    // must survive.
    EXPECT_EQ(list->Command(15, 2, 0, 0, 0, picked, nullptr), 2);
    EXPECT_EQ(picked[0], 0);
    EXPECT_EQ(picked[1], 1);
    EXPECT_EQ(picked[2], -1) << "at most a entries are written";
    EXPECT_EQ(list->Command(10, 5, 0, 0, 0, const_cast<char*>("x"), nullptr), -1);
    EXPECT_EQ(list->GetLastError(), KX_DLG_SET_FAILED);
}

// An unknown id gives the shared KxNullCtrl, not a null pointer, so callers can use the result
// without a test. Its calls change nothing, and GetLastError stays 0 even after they fail.
TEST_F(AdapterValues, AbsentControlsFailHarmlessly)
{
    IKxDlgCtrl* none = dialog->GetControl(9999);
    ASSERT_EQ(none, KxNullCtrl::Instance());
    EXPECT_EQ(none->GetId(), -1);
    EXPECT_EQ(none->GetHwnd(), nullptr);
    none->Enable(true);
    none->Show(true);
    none->Baseline(true);
    EXPECT_FALSE(none->IsEnabled());
    EXPECT_FALSE(none->IsVisible());
    EXPECT_EQ(none->SetValue(3), KX_DLG_UNSUPPORTED);
    EXPECT_EQ(none->GetValue(), 0);
    EXPECT_EQ(none->SetText("x"), KX_DLG_UNSUPPORTED);
    // Starts at 9 so that the 0 expected below must come from the call.
    uint32_t length = 9;
    EXPECT_EQ(none->GetText(nullptr, &length), KX_DLG_UNSUPPORTED);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(none->Command(1, 0, 0, 0, 0, nullptr, nullptr), -1);
    EXPECT_EQ(none->GetLastError(), 0);
}

// Baseline(false) remembers the value and Baseline(true) brings it back. Going from 4 to the
// remembered 2 is one reported change; a second restore finds 2 already there and reports nothing.
TEST_F(AdapterValues, BaselineRestoresOnlyADifferentValue)
{
    IKxDlgCtrl* slider = Ctrl(IDC_DEFERRED);
    ASSERT_EQ(slider->SetValue(2), 0);
    slider->Baseline(false);
    ASSERT_EQ(slider->SetValue(4), 0);
    dialog->Clear();
    slider->Baseline(true);
    EXPECT_EQ(slider->GetValue(), 2);
    EXPECT_EQ(dialog->Count(DlgEvent::Change, IDC_DEFERRED, false), 1);
    dialog->Clear();
    slider->Baseline(true);
    EXPECT_TRUE(dialog->events.empty());
}

TEST_F(AdapterValues, MeterAdapterCommands)
{
    IKxDlgCtrl* meter = Ctrl(IDC_METER);
    EXPECT_EQ(meter->Command(101, 10, 0, 0, 0, nullptr, nullptr), 0);
    // The range comes back packed, with the upper limit 10 in the high word and 0 in the low word.
    EXPECT_EQ(SendMessageW(meter->GetHwnd(), MTR_GETRANGE, 0, 0), 10 << 16);
    EXPECT_EQ(meter->Command(102, 6, 8, 0, 0, nullptr, nullptr), 0);
    // The first zone limit is in the low word and the second in the high word: (8 << 16) | 6 is
    // 524294.
    EXPECT_EQ(SendMessageW(meter->GetHwnd(), MTR_GETZONES, 0, 0), (8 << 16) | 6);
    EXPECT_EQ(meter->Command(5, 0, 0, 0, 0, nullptr, nullptr), -1);
    EXPECT_EQ(meter->GetLastError(), -3);
    EXPECT_EQ(meter->SetText("x"), -3);
    char buffer[4] = {'#', '#', '#', '#'};
    uint32_t length = 4;
    EXPECT_EQ(meter->GetText(buffer, &length), -3);
    // A failing GetText still leaves an empty string and length 0, so the '#' must be overwritten.
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(length, 0u);
}

} // namespace
