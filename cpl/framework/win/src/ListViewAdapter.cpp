/*
 * Drives a report-style list view through numbered operations on columns, rows, cells and the
 * selection. The constructor fixes the styles and attaches an image list; Command checks the
 * operation and the window, reads the current counts and sends the matching list-view messages.
 * _imageColumns holds a flag for each column inserted here, moves with inserts and deletes, and
 * decides whether a cell is set as an icon or as text. Operation numbers outside the range go to
 * the base adapter.
 */
#include <windows.h>
#include <commctrl.h>

#include "FrameworkInternal.h"
#include "kxdlg/KxDlgAdapters.h"

KxHWNDListViewAdapter::KxHWNDListViewAdapter(HWND window, KxDlgImplWin32* owner) : KxHWNDCtrlAdapter(window, owner)
{
    if (!_window) {
        return;
    }
    // The list view shares the image list: this adapter alone destroys it.
    LONG style = GetWindowLongW(_window, GWL_STYLE);
    // The view type is a number in the low bits, so it is cleared first: a leftover LVS_SMALLICON
    // (2) joined with LVS_REPORT (1) would read as LVS_LIST (3).
    style = (style & ~LVS_TYPEMASK) | LVS_REPORT | LVS_NOSORTHEADER | LVS_SHAREIMAGELISTS;
    SetWindowLongW(_window, GWL_STYLE, style);
    DWORD extended = LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_SUBITEMIMAGES | LVS_EX_HEADERDRAGDROP;
    // The first value is the mask of styles to change, the second their new state.
    // LVS_EX_HEADERDRAGDROP is in the mask alone and is thus switched off; extended styles outside
    // the mask stay as they are.
    SendMessageW(_window, LVM_SETEXTENDEDLISTVIEWSTYLE, extended,
                 LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_SUBITEMIMAGES);
    _images = ImageList_Create(16, 16, ILC_MASK | ILC_COLOR32, 8, 8);
    // Without an image list the view still works for text, and operation 10 fails for icon cells.
    if (_images) {
        SendMessageW(_window, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(_images));
    }
}

KxHWNDListViewAdapter::~KxHWNDListViewAdapter()
{
    if (_window && IsWindow(_window)) {
        // Detached before it is destroyed, so a window that is still alive does not paint from a
        // dead handle.
        SendMessageW(_window, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
    }
    if (_images) {
        ImageList_Destroy(_images);
    }
}

int32_t KxHWNDListViewAdapter::Command(int32_t op, int32_t a, int32_t b, float x, float, void* p, void* q)
{
    if (op < 1 || op > 15) {
        return KxHWNDCtrlAdapter::Command(op, 0, 0, 0, 0, nullptr, nullptr);
    }
    if (!_window) {
        Fail(KX_DLG_NO_WINDOW);
        return -1;
    }
    // The status is recorded through Fail and the caller gets -1, so the reason must be looked up
    // separately.
    auto failed = [this](int32_t status) {
        Fail(status);
        return -1;
    };
    HWND header = reinterpret_cast<HWND>(SendMessageW(_window, LVM_GETHEADER, 0, 0));
    // A list view has no count message for its columns; its header control is asked instead.
    int32_t columns = header ? static_cast<int32_t>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
    int32_t items = static_cast<int32_t>(SendMessageW(_window, LVM_GETITEMCOUNT, 0, 0));
    bool ok = false;
    switch (op) {
    case 1: {
        std::wstring title = WideFromUtf8(p ? static_cast<const char*>(p) : "", &ok);
        LVCOLUMNW column{};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
        // In b, the low byte 1 marks an icon column, 0x100 centres and 0x200 aligns right, which
        // wins if both are set: 0x201 is a right-aligned icon column.
        column.fmt = (b & 0x200) ? LVCFMT_RIGHT : (b & 0x100) ? LVCFMT_CENTER : LVCFMT_LEFT;
        column.cx = static_cast<int>(x);
        column.pszText = title.data();
        // A position out of range appends: with 3 columns, both -1 and 7 become 3.
        int32_t at = a < 0 || a > columns ? columns : a;
        LRESULT put = SendMessageW(_window, LVM_INSERTCOLUMNW, at, reinterpret_cast<LPARAM>(&column));
        if (put < 0) {
            return failed(KX_DLG_ITEM_FAILED);
        }
        // The flag goes where the control really put the column, and the flags after it shift
        // along.
        _imageColumns.insert(_imageColumns.begin() + put, (b & 0xFF) == 1);
        return Succeed();
    }
    case 2:
        if (a < 0 || a >= columns || !SendMessageW(_window, LVM_DELETECOLUMN, a, 0)) {
            return failed(KX_DLG_ITEM_FAILED);
        }
        // Later flags move down with their columns: 0, 1, 0 becomes 1, 0 when column 0 goes.
        if (static_cast<size_t>(a) < _imageColumns.size()) {
            _imageColumns.erase(_imageColumns.begin() + a);
        }
        return Succeed();
    case 3:
        return SendMessageW(_window, LVM_SETCOLUMNWIDTH, a, static_cast<int>(x)) ? Succeed()
                                                                                  : failed(KX_DLG_ITEM_FAILED);
    case 4: {
        std::wstring title = WideFromUtf8(static_cast<const char*>(p), &ok);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT;
        column.pszText = title.data();
        return ok && SendMessageW(_window, LVM_SETCOLUMNW, a, reinterpret_cast<LPARAM>(&column))
                   ? Succeed()
                   : failed(KX_DLG_ITEM_FAILED);
    }
    case 5: {
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = a < 0 || a > items ? items : a;
        // The pointer is kept as the row's data, not as its text; cells are filled by operation
        // 10. The returned index is where the control placed the row.
        item.lParam = reinterpret_cast<LPARAM>(p);
        LRESULT put = SendMessageW(_window, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        if (put < 0) {
            return failed(KX_DLG_ITEM_FAILED);
        }
        Succeed();
        return static_cast<int32_t>(put);
    }
    case 6:
        // A negative row means all rows.
        if (a < 0) {
            SendMessageW(_window, LVM_DELETEALLITEMS, 0, 0);
            return Succeed();
        }
        return SendMessageW(_window, LVM_DELETEITEM, a, 0) ? Succeed() : failed(KX_DLG_ITEM_FAILED);
    case 7: {
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = a;
        if (!p || !SendMessageW(_window, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) {
            return failed(KX_DLG_GET_FAILED);
        }
        *static_cast<void**>(p) = reinterpret_cast<void*>(item.lParam);
        return Succeed();
    }
    case 8: {
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = a;
        item.lParam = reinterpret_cast<LPARAM>(p);
        return SendMessageW(_window, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)) ? Succeed()
                                                                                         : failed(KX_DLG_SET_FAILED);
    }
    case 9: {
        LVFINDINFOW find{};
        find.flags = LVFI_PARAM;
        find.lParam = reinterpret_cast<LPARAM>(p);
        // The search starts before the first row. No match returns -1 while the operation still
        // counts as successful, so -1 alone does not mean an error here.
        Succeed();
        return static_cast<int32_t>(SendMessageW(_window, LVM_FINDITEMW, static_cast<WPARAM>(-1),
                                                 reinterpret_cast<LPARAM>(&find)));
    }
    case 10: {
        if (a < 0 || a >= items || b < 0 || b >= columns) {
            return failed(KX_DLG_SET_FAILED);
        }
        LVITEMW item{};
        item.iItem = a;
        item.iSubItem = b;
        // Declared outside the branches because the item points into it until LVM_SETITEMW has
        // been sent.
        std::wstring text;
        if (static_cast<size_t>(b) < _imageColumns.size() && _imageColumns[static_cast<size_t>(b)]) {
            std::wstring storage;
            LPCWSTR name = ResourceNameOf(p, storage);
            HICON icon = name ? LoadIconW(static_cast<HMODULE>(q), name) : nullptr;
            // The image list copies the picture, and icons from LoadIconW are shared, so the
            // handle is not destroyed here. A missing name, icon or image list ends in -1.
            int image = icon && _images ? ImageList_AddIcon(_images, icon) : -1;
            if (image < 0) {
                return failed(KX_DLG_SET_FAILED);
            }
            item.mask = LVIF_IMAGE;
            item.iImage = image;
        } else {
            text = WideFromUtf8(static_cast<const char*>(p), &ok);
            if (!ok) {
                return failed(KX_DLG_SET_FAILED);
            }
            item.mask = LVIF_TEXT;
            item.pszText = text.data();
        }
        return SendMessageW(_window, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)) ? Succeed()
                                                                                         : failed(KX_DLG_SET_FAILED);
    }
    case 11:
        Succeed();
        return items;
    case 12:
        Succeed();
        return columns;
    case 13:
        Succeed();
        // An index without a flag answers 0 and is not an error.
        return a >= 0 && static_cast<size_t>(a) < _imageColumns.size() && _imageColumns[static_cast<size_t>(a)];
    case 14:
        Succeed();
        return static_cast<int32_t>(SendMessageW(_window, LVM_GETSELECTEDCOUNT, 0, 0));
    case 15: {
        // At most a indexes into the caller's array of a entries.
        auto* out = static_cast<int32_t*>(p);
        int32_t n = 0;
        // The search begins after the given row, so -1 includes row 0 and the last hit leads on to
        // the next. With rows 1 and 4 selected and a = 5, out receives 1 and 4 and the result is
        // 2.
        for (int32_t at = -1; out && n < a;) {
            at = static_cast<int32_t>(SendMessageW(_window, LVM_GETNEXTITEM, static_cast<WPARAM>(at), LVNI_SELECTED));
            if (at < 0) {
                break;
            }
            out[n++] = at;
        }
        Succeed();
        return n;
    }
    default:
        return failed(KX_DLG_UNSUPPORTED);
    }
}
