/*
 * Runs a tab control whose pages are child dialogs, named in the control's own window text. _pages
 * keeps each page in its original order, hidden or not, and callers address pages by that index;
 * the control holds items just for the pages not hidden, so an item's position can differ from the
 * page index. Each item's lParam points to its KxTabPage, which is how SelectedPage and ItemOf
 * translate between the two. The constructor builds pages and items, SetValue switches the visible
 * page, and Command removes an item or puts it back.
 */
#include <windows.h>
#include <commctrl.h>

#include <cwchar>

#include "FrameworkInternal.h"
#include "kxdlg/KxDlgAdapters.h"
#include "kxdlg/TabPages.h"

namespace {

constexpr DWORD kThemedTabBackground = 6; // ETDT_ENABLETAB

// Page dialogs pass what their controls report on to the main dialog.
INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DRAWITEM:
    case WM_NOTIFY:
    case WM_COMMAND:
    case WM_HSCROLL:
    case WM_VSCROLL: {
        // The page's parent is the main dialog. A dialog procedure hands its result to the sender
        // through DWLP_MSGRESULT, which counts when the procedure returns nonzero; an answer of 0
        // leaves the message to default handling.
        LRESULT answer = SendMessageW(GetParent(page), message, wParam, lParam);
        SetWindowLongPtrW(page, DWLP_MSGRESULT, answer);
        return static_cast<INT_PTR>(answer);
    }
    // The parent sees the message, but its brush is dropped: returning 0 leaves the colours to the
    // page's default handling.
    case WM_CTLCOLORSTATIC:
        SendMessageW(GetParent(page), message, wParam, lParam);
        return 0;
    default:
        return 0;
    }
}

// Returns 0 when the item cannot be read, which matches no page in PageOfItemData.
LPARAM ItemData(HWND tab, int32_t item)
{
    TCITEMW data{};
    data.mask = TCIF_PARAM;
    if (!SendMessageW(tab, TCM_GETITEMW, item, reinterpret_cast<LPARAM>(&data))) {
        return 0;
    }
    return data.lParam;
}

} // namespace

KxHWNDTabAdapter::KxHWNDTabAdapter(HWND window, KxDlgMap* map, KxDlgImplWin32* owner)
    : KxHWNDCtrlAdapter(window, owner)
{
    // Without a window _pages stays empty, and the value and command methods report failure.
    if (!_window) {
        return;
    }
    HWND parent = GetParent(_window);
    HINSTANCE instance = owner ? owner->Instance()
                               : reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE));
    // The page windows go after the tab control, so that the keyboard goes
    // from the tab into its page; the tab control then leaves them unpainted.
    SetWindowLongW(_window, GWL_STYLE, GetWindowLongW(_window, GWL_STYLE) | WS_CLIPSIBLINGS);
    std::vector<std::u16string> names = SplitPageNames(AsU16(WindowText(_window)));
    for (size_t i = 0; i < names.size(); ++i) {
        auto* page = new KxTabPage{};
        page->index = static_cast<int32_t>(i);
        std::u16string text = PageTabText(names[i]);
        std::wmemcpy(page->text, reinterpret_cast<const wchar_t*>(text.c_str()), text.size() + 1);
        std::u16string templateName = PageTemplateName(names[i]);
        page->window = CreateDialogParamW(instance, reinterpret_cast<const wchar_t*>(templateName.c_str()), parent,
                                          PageProc, 0);
        // A page whose dialog cannot be created still gets its entry and its tab, so the indexes
        // of later pages do not shift. That is why page->window is tested before use everywhere
        // else.
        if (!page->window) {
            KxDlgTrace("KxDlg: page \"%ls\" cannot be created: %lu\n",
                       reinterpret_cast<const wchar_t*>(templateName.c_str()), ::GetLastError());
        } else {
            if (owner) {
                SetWindowLongPtrW(page->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
                ApplyDialogInitData(page->window, instance, reinterpret_cast<const wchar_t*>(templateName.c_str()));
                FileControls(page->window, map);
            }
            KxEnableThemeDialogTexture(page->window, kThemedTabBackground);
            // The first page alone starts visible, matching the TCM_SETCURSEL to item 0 below.
            ShowWindow(page->window, i == 0 ? SW_SHOW : SW_HIDE);
        }
        _pages.push_back(page);
        InsertItem(page, static_cast<int32_t>(i));
    }
    // Follows the inserts because the tab rows, and with them the area left for pages, can depend
    // on the items.
    FitPages();
    SendMessageW(_window, TCM_SETCURSEL, 0, 0);
}

// The pages are children of the dialog, not of the tab control, so they may already be gone with
// it; hence the IsWindow test. The KxTabPage records are owned here and deleted either way.
KxHWNDTabAdapter::~KxHWNDTabAdapter()
{
    for (KxTabPage* page : _pages) {
        if (page->window && IsWindow(page->window)) {
            DestroyWindow(page->window);
        }
        delete page;
    }
}

bool KxHWNDTabAdapter::InsertItem(KxTabPage* page, int32_t position)
{
    TCITEMW item{};
    item.mask = TCIF_TEXT | TCIF_PARAM;
    item.pszText = page->text;
    item.lParam = reinterpret_cast<LPARAM>(page);
    return SendMessageW(_window, TCM_INSERTITEMW, position, reinterpret_cast<LPARAM>(&item)) >= 0;
}

// Places the pages over the control's display area, converted to parent coordinates because pages
// and tab control are siblings. Each page is put behind the previous one, giving the order tab,
// page 0, page 1 for the keyboard.
void KxHWNDTabAdapter::FitPages()
{
    RECT area;
    GetClientRect(_window, &area);
    SendMessageW(_window, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    MapWindowPoints(_window, GetParent(_window), reinterpret_cast<POINT*>(&area), 2);
    HWND after = _window;
    for (KxTabPage* page : _pages) {
        if (page->window) {
            SetWindowPos(page->window, after, area.left, area.top, area.right - area.left, area.bottom - area.top,
                         SWP_NOACTIVATE);
            after = page->window;
        }
    }
}

// Compares pointers instead of casting the data, so a value that is no page of ours gives nullptr
// and is never dereferenced.
KxTabPage* KxHWNDTabAdapter::PageOfItemData(LPARAM data) const
{
    for (KxTabPage* page : _pages) {
        if (reinterpret_cast<LPARAM>(page) == data) {
            return page;
        }
    }
    return nullptr;
}

KxTabPage* KxHWNDTabAdapter::SelectedPage() const
{
    if (!_window) {
        return nullptr;
    }
    int32_t item = static_cast<int32_t>(SendMessageW(_window, TCM_GETCURSEL, 0, 0));
    return item < 0 ? nullptr : PageOfItemData(ItemData(_window, item));
}

// Gives the page's current position among the items, or -1 while it is hidden. With page 0 hidden,
// page 1 is item 0.
int32_t KxHWNDTabAdapter::ItemOf(const KxTabPage* page) const
{
    int32_t count = static_cast<int32_t>(SendMessageW(_window, TCM_GETITEMCOUNT, 0, 0));
    for (int32_t i = 0; i < count; ++i) {
        if (ItemData(_window, i) == reinterpret_cast<LPARAM>(page)) {
            return i;
        }
    }
    return -1;
}

void KxHWNDTabAdapter::Show(bool show)
{
    if (!_window) {
        return;
    }
    // Showing brings back just the selected page, since the pages share one area; hiding must
    // cover them all, because they are not children of the tab control.
    if (show) {
        if (KxTabPage* page = SelectedPage(); page && page->window) {
            ShowWindow(page->window, SW_SHOW);
        }
    } else {
        for (KxTabPage* page : _pages) {
            if (page->window) {
                ShowWindow(page->window, SW_HIDE);
            }
        }
    }
    KxHWNDCtrlAdapter::Show(show);
}

int32_t KxHWNDTabAdapter::GetValue()
{
    KxTabPage* page = SelectedPage();
    if (!page) {
        Fail(KX_DLG_GET_FAILED);
        return -1;
    }
    Succeed();
    // The page index, not the item position: with page 0 hidden and page 1 selected the result is
    // 1, though the item is 0.
    return page->index;
}

int32_t KxHWNDTabAdapter::SetValue(int32_t value)
{
    if (!_window || value < 0 || static_cast<size_t>(value) >= _pages.size()) {
        return Fail(KX_DLG_SET_FAILED);
    }
    KxTabPage* page = _pages[static_cast<size_t>(value)];
    // A hidden page has no item and cannot be selected, so this fails without touching the current
    // page.
    int32_t item = ItemOf(page);
    if (item < 0) {
        return Fail(KX_DLG_SET_FAILED);
    }
    KxTabPage* before = SelectedPage();
    if (before == page) {
        return Succeed();
    }
    // TCM_SETCURSEL sends no selection notification, so the page windows are switched and the
    // change is reported here.
    SendMessageW(_window, TCM_SETCURSEL, item, 0);
    if (before && before->window) {
        ShowWindow(before->window, SW_HIDE);
    }
    if (page->window) {
        ShowWindow(page->window, SW_SHOW);
    }
    ReportProgramChange();
    return Succeed();
}

// Op 1 shows page a when b is nonzero and hides it otherwise; op 2 asks whether page a has a tab.
// For an index out of range op 2 answers 0 and op 1 answers -1, both with KX_DLG_NO_PAGE.
int32_t KxHWNDTabAdapter::Command(int32_t op, int32_t a, int32_t b, float, float, void*, void*)
{
    if (op != 1 && op != 2) {
        return KxHWNDCtrlAdapter::Command(op, 0, 0, 0, 0, nullptr, nullptr);
    }
    if (!_window) {
        Fail(KX_DLG_NO_WINDOW);
        return -1;
    }
    if (a < 0 || static_cast<size_t>(a) >= _pages.size()) {
        Fail(KX_DLG_NO_PAGE);
        return op == 2 ? 0 : -1;
    }
    KxTabPage* page = _pages[static_cast<size_t>(a)];
    int32_t item = ItemOf(page);
    if (op == 2) {
        Succeed();
        return item >= 0 ? 1 : 0;
    }
    if (b) {
        if (item < 0) {
            // The tab goes in front of the next page that has one, or at the end if none follows.
            // With pages 0 and 1 of three hidden, page 2 is item 0; showing page 0 skips page 1
            // and inserts at 0.
            int32_t position = static_cast<int32_t>(SendMessageW(_window, TCM_GETITEMCOUNT, 0, 0));
            for (size_t i = static_cast<size_t>(a) + 1; i < _pages.size(); ++i) {
                int32_t later = ItemOf(_pages[i]);
                if (later >= 0) {
                    position = later;
                    break;
                }
            }
            if (!InsertItem(page, position)) {
                Fail(KX_DLG_ITEM_FAILED);
                return -1;
            }
        }
        return Succeed();
    }
    if (item >= 0) {
        // Has to be read before TCM_DELETEITEM, after which the item can no longer be the selected
        // one.
        bool wasSelected = SelectedPage() == page;
        TCITEMW data{};
        data.mask = TCIF_TEXT;
        // The label is read back from the control into page->text, from which InsertItem takes it
        // when the page is shown again.
        data.pszText = page->text;
        data.cchTextMax = static_cast<int>(sizeof page->text / sizeof page->text[0]);
        SendMessageW(_window, TCM_GETITEMW, item, reinterpret_cast<LPARAM>(&data));
        page->text[sizeof page->text / sizeof page->text[0] - 1] = 0;
        SendMessageW(_window, TCM_DELETEITEM, item, 0);
        if (wasSelected) {
            if (page->window) {
                ShowWindow(page->window, SW_HIDE);
            }
            // Selection falls back to the first remaining tab. After the last one is removed, no
            // page is shown.
            if (SendMessageW(_window, TCM_GETITEMCOUNT, 0, 0) > 0) {
                SendMessageW(_window, TCM_SETCURSEL, 0, 0);
                if (KxTabPage* first = SelectedPage(); first && first->window) {
                    ShowWindow(first->window, SW_SHOW);
                }
            }
        }
    }
    return Succeed();
}
