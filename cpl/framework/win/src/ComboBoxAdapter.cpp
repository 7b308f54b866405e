/*
 * Drives a Win32 combo box by item index and UTF-8 text, converting to and from the control's
 * UTF-16 at the edges. The mode fixed at construction decides what the value means: a drop-down
 * list uses the control's own selection, while a box with an edit field looks its text up among
 * the items. Command chooses its operation table by the same mode, so one operation number can
 * mean different things in the two. Outcomes are recorded through Fail and Succeed, and a search
 * without a match counts as success.
 */
#include <windows.h>

#include <cstring>

#include "FrameworkInternal.h"
#include "kxdlg/KxDlgAdapters.h"

namespace {

// Asks for the length first, then reads into a buffer one character longer, because CB_GETLBTEXT
// also writes a terminator. An empty item and a failed read both give an empty string, so callers
// must look at ok to tell them apart.
std::wstring ItemText(HWND combo, LRESULT index, bool* ok)
{
    *ok = false;
    LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, index, 0);
    if (length < 0) {
        return {};
    }
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    LRESULT got = SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    if (got < 0) {
        return {};
    }
    // The count leaves out the terminator, so this drops the extra character. Left in, it would
    // make every comparison in FindExactText fail.
    text.resize(static_cast<size_t>(got));
    *ok = true;
    return text;
}

// Copies at most size - 1 bytes of the item's UTF-8 text; nothing at size 0.
bool CopyItemText(HWND combo, LRESULT index, void* buffer, int32_t size)
{
    bool ok = false;
    std::wstring wide = ItemText(combo, index, &ok);
    if (!ok) {
        return false;
    }
    std::string utf8 = Utf8FromWide(wide, &ok);
    if (!ok) {
        return false;
    }
    // With size 4, "abcdef" is stored as "abc" and a zero byte; with size 1 only the zero byte is
    // written. A null buffer or size 0 still answers true when the item can be read.
    if (buffer && size > 0) {
        size_t n = utf8.size() < static_cast<size_t>(size - 1) ? utf8.size() : static_cast<size_t>(size - 1);
        std::memcpy(buffer, utf8.data(), n);
        static_cast<char*>(buffer)[n] = 0;
    }
    return true;
}

// Deletes item a, or every item when a is negative.
bool DeleteItems(HWND combo, int32_t a)
{
    if (a < 0) {
        SendMessageW(combo, CB_RESETCONTENT, 0, 0);
        return true;
    }
    // The message answers the number of items left, so 0 after deleting the last one is a success.
    // Only CB_ERR means failure.
    return SendMessageW(combo, CB_DELETESTRING, a, 0) != CB_ERR;
}

} // namespace

// The low two style bits hold the combo box kind, and only CBS_DROPDOWNLIST sets both, so they are
// compared as a value and not tested as flags. A null window gives edit mode.
KxHWNDComboBoxAdapter::KxHWNDComboBoxAdapter(HWND window, KxDlgImplWin32* owner)
    : KxHWNDCtrlAdapter(window, owner),
      _listMode(window && (GetWindowLongW(window, GWL_STYLE) & 3) == CBS_DROPDOWNLIST)
{
    // Items keep their insertion order: they are inserted at their place,
    // never added to a sorted list.
    if (_listMode) {
        SetWindowLongW(window, GWL_STYLE, GetWindowLongW(window, GWL_STYLE) & ~CBS_SORT);
    }
}

// Walks the items in index order, so of duplicates the lowest index wins. The comparison is
// case-sensitive, unlike CB_FINDSTRINGEXACT.
int32_t KxHWNDComboBoxAdapter::FindExactText(const wchar_t* text)
{
    LRESULT count = SendMessageW(_window, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        bool ok = false;
        // The left side runs first and sets ok. Testing ok afterwards keeps an unreadable item
        // from matching an empty search text.
        if (ItemText(_window, i, &ok) == text && ok) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// An answer of -1 can mean no selection, no matching text or no window; only the last case records
// an error.
int32_t KxHWNDComboBoxAdapter::GetValue()
{
    if (!_window) {
        Fail(KX_DLG_GET_FAILED);
        return -1;
    }
    Succeed();
    if (_listMode) {
        return static_cast<int32_t>(SendMessageW(_window, CB_GETCURSEL, 0, 0));
    }
    return FindExactText(WindowText(_window).c_str());
}

int32_t KxHWNDComboBoxAdapter::SetValue(int32_t value)
{
    if (!_window) {
        return Fail(KX_DLG_SET_FAILED);
    }
    if (!_listMode) {
        if (GetValue() == value) {
            return Succeed();
        }
        bool ok = false;
        std::wstring wide = ItemText(_window, value, &ok);
        std::string text = ok ? Utf8FromWide(wide, &ok) : std::string();
        if (!ok) {
            return Fail(KX_DLG_SET_FAILED);
        }
        // Fail stores whatever status it is given, so passing 0 here records success.
        return Fail(SetText(text.c_str()) == 0 ? 0 : KX_DLG_SET_FAILED);
    }
    if (GetValue() == value) {
        return Succeed();
    }
    LRESULT set = SendMessageW(_window, CB_SETCURSEL, static_cast<WPARAM>(value), 0);
    // Selecting -1 clears the selection and answers CB_ERR as well.
    if (set == CB_ERR && value != -1) {
        return Fail(KX_DLG_SET_FAILED);
    }
    InvalidateRect(_window, nullptr, TRUE);
    // CB_SETCURSEL sends the parent no CBN_SELCHANGE, so the dialog has to be told here.
    ReportProgramChange();
    return Succeed();
}

int32_t KxHWNDComboBoxAdapter::Command(int32_t op, int32_t a, int32_t b, float, float, void* p, void* q)
{
    if (!_window) {
        Fail(KX_DLG_NO_WINDOW);
        return -1;
    }
    return _listMode ? ListCommand(op, a, b, p, q) : EditCommand(op, a, b, p, q);
}

int32_t KxHWNDComboBoxAdapter::ListCommand(int32_t op, int32_t a, int32_t b, void* p, void* q)
{
    auto failed = [this] {
        Fail(KX_DLG_ITEM_FAILED);
        return -1;
    };
    LRESULT count = SendMessageW(_window, CB_GETCOUNT, 0, 0);
    bool ok = false;
    switch (op) {
    case 1: {
        std::wstring text = WideFromUtf8(static_cast<const char*>(p), &ok);
        if (!ok) {
            return failed();
        }
        // Index -1 appends. CB_INSERTSTRING never sorts, so the item stays where it was put.
        LRESULT at = SendMessageW(_window, CB_INSERTSTRING, a < 0 ? static_cast<WPARAM>(-1) : a,
                                  reinterpret_cast<LPARAM>(text.c_str()));
        if (at < 0 || SendMessageW(_window, CB_SETITEMDATA, at, reinterpret_cast<LPARAM>(q)) == CB_ERR) {
            return failed();
        }
        return Succeed();
    }
    case 2:
        return DeleteItems(_window, a) ? Succeed() : failed();
    case 3: {
        if (a < 0 || a >= count || !CopyItemText(_window, a, p, b)) {
            return failed();
        }
        if (q) {
            *static_cast<void**>(q) = reinterpret_cast<void*>(SendMessageW(_window, CB_GETITEMDATA, a, 0));
        }
        return Succeed();
    }
    case 4: {
        // A negative index means the last item: with 5 items it becomes 4. In an empty list it
        // becomes -1 and is refused below.
        int32_t at = a < 0 ? static_cast<int32_t>(count) - 1 : a;
        std::wstring text = WideFromUtf8(static_cast<const char*>(p), &ok);
        if (!ok || at < 0 || at >= count) {
            return failed();
        }
        // A combo box has no message that rewrites an item's text, so the item is deleted and
        // inserted again. Its data and the selection are read first because the deletion loses
        // them, and the text was converted earlier so that bad input leaves the list untouched.
        LRESULT data = SendMessageW(_window, CB_GETITEMDATA, at, 0);
        LRESULT selected = SendMessageW(_window, CB_GETCURSEL, 0, 0);
        SendMessageW(_window, CB_DELETESTRING, at, 0);
        LRESULT put = SendMessageW(_window, CB_INSERTSTRING, at, reinterpret_cast<LPARAM>(text.c_str()));
        if (put < 0) {
            return failed();
        }
        SendMessageW(_window, CB_SETITEMDATA, put, data);
        if (selected == at) {
            SendMessageW(_window, CB_SETCURSEL, put, 0);
        }
        return Succeed();
    }
    case 5:
        return SendMessageW(_window, CB_SETITEMDATA, a, reinterpret_cast<LPARAM>(q)) == CB_ERR ? failed()
                                                                                                : Succeed();
    case 6:
        Succeed();
        return static_cast<int32_t>(count);
    case 7: {
        Succeed();
        // A nonzero a searches by item data q, otherwise by text p. Either way -1 means not found
        // and leaves no error behind.
        if (a != 0) {
            for (LRESULT i = 0; i < count; ++i) {
                if (SendMessageW(_window, CB_GETITEMDATA, i, 0) == reinterpret_cast<LRESULT>(q)) {
                    return static_cast<int32_t>(i);
                }
            }
            return -1;
        }
        std::wstring text = WideFromUtf8(static_cast<const char*>(p), &ok);
        return ok ? FindExactText(text.c_str()) : -1;
    }
    default:
        return KxHWNDCtrlAdapter::Command(op, 0, 0, 0, 0, nullptr, nullptr);
    }
}

// Numbering differs from ListCommand: here 3 counts the items, 4 finds a text and 5 copies one.
// Item data is not used in this mode, so q is ignored.
int32_t KxHWNDComboBoxAdapter::EditCommand(int32_t op, int32_t a, int32_t b, void* p, void*)
{
    auto failed = [this] {
        Fail(KX_DLG_ITEM_FAILED);
        return -1;
    };
    bool ok = false;
    switch (op) {
    case 1: {
        std::wstring text = WideFromUtf8(static_cast<const char*>(p), &ok);
        if (!ok || SendMessageW(_window, CB_INSERTSTRING, a < 0 ? static_cast<WPARAM>(-1) : a,
                                reinterpret_cast<LPARAM>(text.c_str())) < 0) {
            return failed();
        }
        return Succeed();
    }
    case 2:
        return DeleteItems(_window, a) ? Succeed() : failed();
    case 3:
        Succeed();
        return static_cast<int32_t>(SendMessageW(_window, CB_GETCOUNT, 0, 0));
    case 4: {
        std::wstring text = WideFromUtf8(static_cast<const char*>(p), &ok);
        Succeed();
        return ok ? FindExactText(text.c_str()) : -1;
    }
    case 5:
        return CopyItemText(_window, a, p, b) ? Succeed() : failed();
    default:
        return KxHWNDCtrlAdapter::Command(op, 0, 0, 0, 0, nullptr, nullptr);
    }
}
