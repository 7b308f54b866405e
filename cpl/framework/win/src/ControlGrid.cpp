/*
 * Implements a window class that shows rows and columns of child controls under a header band.
 * Creation copies the caller's description into the window's user data, sets up the scroll bars
 * and then builds one control per cell; later messages work from that copy until the window is
 * destroyed. The header lies in the non-client area, so scrolling the client area never moves it
 * and it has to be repainted separately. Horizontal scroll positions count pixels, vertical ones
 * count rows. All grids share one counter for cell ids and one pen for the lines.
 */
#include <windows.h>
#include <commctrl.h>

#include <new>

#include "FrameworkInternal.h"
#include "kxdlg/KxControlGrid.h"
#include "kxdlg/KxMeter.h"
#include "kxdlg/ScrollTracker.h"

namespace {

// Module-wide: the next cell id, and the grey pen with the grids that use it.
int32_t gNextCellId = KX_GRID_FIRST_CELL_ID;
// Counts the grids that hold a description. The first one creates the pen and the last one deletes
// it.
int32_t gGridCount = 0;
HPEN gGreyPen = nullptr;

// Null until Create has stored the description and again once Destroy has cleared it. Messages
// arrive in both periods, so handlers have to expect null.
GridDescription* DescriptionOf(HWND window)
{
    return reinterpret_cast<GridDescription*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The band is 12 vertical dialog units high, and 8 units make one base height: with a base of 16
// pixels it is 24 pixels. It is worked out from the parent and the style alone, because
// WM_NCCALCSIZE needs it before a description exists.
int32_t HeaderHeight(HWND window)
{
    if (GetWindowLongW(window, GWL_STYLE) & KX_GRID_NO_HEADER_STYLE) {
        return 0;
    }
    RECT band{0, 0, 100, 12};
    HWND parent = GetParent(window);
    if (!parent || !MapDialogRect(parent, &band)) {
        // Not in a dialog: dialog units of the system font.
        LONG units = GetDialogBaseUnits();
        band.bottom = MulDiv(12, HIWORD(units), 8);
    }
    return band.bottom;
}

void CreateCells(HWND window, GridDescription* d)
{
    RECT unit{0, 0, 12, 0};
    MapDialogRect(window, &unit);
    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
    GridColumn* columns = GridColumns(d);
    for (int32_t r = 0; r < d->rows; ++r) {
        for (int32_t c = 0; c < d->columns; ++c) {
            GridColumn& column = columns[c];
            if (!column.cells) {
                // Allocated when the column's first cell is built. The trailing parentheses set
                // all entries to null, so a cell whose control could not be created reads as null
                // later. After a failed allocation the next row tries again.
                column.cells = new (std::nothrow) void*[static_cast<size_t>(d->rows)]();
                if (!column.cells) {
                    KxDlgTrace("KxControlGrid: no memory for the cells of column %d\n", c);
                    continue;
                }
            }
            KxGridCellKind kind = GridCellKind(column);
            KxDlgRect cell = GridCellRect(d, r, c, unit.right);
            // Ids run on across all grids of the module, so cells of different grids do not share
            // one. A cell that fails to be created still uses up its id.
            int32_t id = gNextCellId++;
            HWND child = CreateWindowExW(0, reinterpret_cast<const wchar_t*>(column.className), kind == KxGridCellKind::CheckBox ? L" " : L"",
                                         column.style | WS_CHILD, cell.left, cell.top, cell.Width(), cell.Height(),
                                         window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
            if (!child) {
                KxDlgTrace("KxControlGrid: cell %d,%d of class \"%ls\" not created: %lu\n", r, c, reinterpret_cast<const wchar_t*>(column.className),
                           ::GetLastError());
                continue;
            }
            SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            if (kind == KxGridCellKind::Edit && (column.style & KX_GRID_UPDOWN_STYLE)) {
                KxDlgRect spin = GridUpDownRect(d, r, c);
                HWND upDown = CreateWindowExW(0, UPDOWN_CLASSW, L"", 0x50000022, spin.left, spin.top, spin.Width(),
                                              spin.Height(), window, nullptr, instance, nullptr);
                if (upDown) {
                    SendMessageW(upDown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(child), 0);
                    // The range goes in before the position, because the up-down control clamps a
                    // position to the range it has at that moment.
                    SendMessageW(upDown, UDM_SETRANGE32, static_cast<WPARAM>(column.upDownMinimum),
                                 column.upDownMaximum);
                    SendMessageW(upDown, UDM_SETPOS32, 0, column.upDownMinimum);
                }
            }
            if (kind == KxGridCellKind::Meter) {
                SendMessageW(child, MTR_SETBKCOLOR, GetSysColor(COLOR_WINDOW), 0);
            }
            column.cells[r] = child;
        }
    }
}

// Answering -1 makes the window creation fail. Both such exits come before the pen count and the
// user data change, so Destroy then finds nothing to undo.
LRESULT Create(HWND window, const CREATESTRUCTW* create)
{
    auto* source = static_cast<const GridDescription*>(create->lpCreateParams);
    if (!CheckGridDescription(source)) {
        KxDlgTrace("KxControlGrid: the creation data is not a grid description\n");
        return -1;
    }
    GridDescription* d = CopyGridDescription(source);
    if (!d) {
        KxDlgTrace("KxControlGrid: no memory for the description\n");
        return -1;
    }
    if (gGridCount++ == 0) {
        gGreyPen = CreatePen(PS_SOLID, 0, 0xC0C0C0);
    }
    // Stored before the scroll bars and cells are set up, since those steps can already send
    // messages to this window. It also lets Destroy free the copy if a later step fails.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(d));
    RECT client;
    GetClientRect(window, &client);
    KxGridScrollLayout layout = ComputeGridScrollLayout(d, client.right, client.bottom, create->cy);
    if (layout.vertical) {
        // The page is 1 because the position counts rows: every position from 0 to verticalMax can
        // then be reached.
        SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, 0, layout.verticalMax, 1, 0, 0};
        SetScrollInfo(window, SB_VERT, &info, FALSE);
        EnableScrollBar(window, SB_VERT, ESB_ENABLE_BOTH);
        SetWindowPos(window, nullptr, 0, 0, create->cx, layout.windowHeight, SWP_NOMOVE | SWP_NOZORDER);
    } else {
        EnableScrollBar(window, SB_VERT, ESB_DISABLE_BOTH);
    }
    if (layout.horizontal) {
        SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, 0, layout.horizontalMax,
                        KX_GRID_HORIZONTAL_PAGE, 0, 0};
        SetScrollInfo(window, SB_HORZ, &info, FALSE);
        EnableScrollBar(window, SB_HORZ, ESB_ENABLE_BOTH);
    } else {
        EnableScrollBar(window, SB_HORZ, ESB_DISABLE_BOTH);
    }
    CreateCells(window, d);
    return 0;
}

void Destroy(HWND window)
{
    GridDescription* d = DescriptionOf(window);
    if (!d) {
        return;
    }
    // Cleared before the memory is freed. The child controls outlive WM_DESTROY for a moment, and
    // a message they cause must find null, not a freed description.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    FreeGridDescription(d);
    if (--gGridCount == 0) {
        DeleteObject(gGreyPen);
        gGreyPen = nullptr;
    }
}

// Draws in window coordinates, whose origin is the window's outer corner, and places the band
// directly above the client area. For a window at 100,100 with its client origin at 102,126 and a
// height of 24, the band starts at 2,2 and ends at y 26.
void PaintHeader(HWND window, GridDescription* d)
{
    int32_t height = HeaderHeight(window);
    if (height <= 0) {
        return;
    }
    RECT outer;
    GetWindowRect(window, &outer);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    RECT client;
    GetClientRect(window, &client);
    int32_t left = origin.x - outer.left;
    int32_t top = origin.y - outer.top - height;
    RECT band{left, top, left + client.right, top + height};
    HDC dc = GetWindowDC(window);
    int saved = SaveDC(dc);
    // Columns scrolled partly out of view would otherwise be drawn over the window border.
    // RestoreDC below removes this clipping along with the selected objects.
    IntersectClipRect(dc, band.left, band.top, band.right, band.bottom);
    RECT fill = band;
    InflateRect(&fill, -1, -1);
    FillRect(dc, &fill, static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
    int32_t shift = GetScrollPos(window, SB_HORZ);
    SelectObject(dc, GetStockObject(BLACK_PEN));
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    int32_t x = band.left - shift;
    GridColumn* columns = GridColumns(d);
    for (int32_t c = 0; c < d->columns; ++c) {
        // One pixel wider than the column, so that neighbours share a border line. With x 2 and
        // width 50 the rectangle runs from 3 to 54 and its right edge is drawn at 53, which is
        // where the next cell starts.
        RECT cell{x + 1, band.top, x + columns[c].width + 2, band.bottom};
        Rectangle(dc, cell.left, cell.top, cell.right, cell.bottom);
        DrawTextW(dc, reinterpret_cast<const wchar_t*>(columns[c].header), -1, &cell, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        x += columns[c].width;
    }
    RestoreDC(dc, saved);
    ReleaseDC(window, dc);
}

void PaintLines(HWND window, GridDescription* d)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    POINT before;
    // Moves the origin so that the lines can be drawn in unscrolled grid coordinates. At vertical
    // position 3 with rows of 20 pixels it is -60, which puts the line above row 3 at the top of
    // the client area.
    SetViewportOrgEx(dc, -GetScrollPos(window, SB_HORZ), -GetScrollPos(window, SB_VERT) * d->rowHeight, &before);
    HGDIOBJ oldPen = SelectObject(dc, gGreyPen);
    int32_t total = GridTotalWidth(d);
    int32_t bottom = d->rows * d->rowHeight;
    // Runs one past the last row to draw the closing line at the bottom.
    for (int32_t r = 0; r <= d->rows; ++r) {
        MoveToEx(dc, 0, r * d->rowHeight, nullptr);
        LineTo(dc, total, r * d->rowHeight);
    }
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, 0, bottom);
    int32_t x = 0;
    for (int32_t c = 0; c < d->columns; ++c) {
        x += GridColumns(d)[c].width;
        MoveToEx(dc, x, 0, nullptr);
        LineTo(dc, x, bottom);
    }
    SelectObject(dc, oldPen);
    SetViewportOrgEx(dc, before.x, before.y, nullptr);
    EndPaint(window, &paint);
}

void Scroll(HWND window, GridDescription* d, int bar, UINT request)
{
    SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
    if (!GetScrollInfo(window, bar, &info)) {
        return;
    }
    // Windows stops a scroll bar at the maximum less the page plus one: with a maximum of 99 and a
    // page of 10 the last position is 90.
    int32_t last = info.nMax - (info.nPage > 0 ? static_cast<int32_t>(info.nPage) - 1 : 0);
    int32_t step = GridScrollStep(request, info.nPos, info.nMin, last, static_cast<int32_t>(info.nPage),
                                  info.nTrackPos);
    if (step == 0) {
        return;
    }
    int dx = bar == SB_HORZ ? -step : 0;
    int dy = bar == SB_VERT ? -step * d->rowHeight : 0;
    // The content moves against the scroll direction, and the cell windows have to move with it.
    // The uncovered strip is only invalidated here; by the time WM_PAINT draws it, the new
    // position set below is in force.
    ScrollWindowEx(window, dx, dy, nullptr, nullptr, nullptr, nullptr, SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    SetScrollPos(window, bar, info.nPos + step, TRUE);
    if (bar == SB_HORZ) {
        // The header follows the horizontal position but lies outside the client area that was
        // just scrolled, so the frame must be redrawn.
        RedrawWindow(window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
    }
}

// Looks the child up by its handle among the cells of static columns. The colour is written only
// when the answer is true.
bool IsStaticCell(GridDescription* d, HWND child, COLORREF* colour)
{
    GridColumn* columns = GridColumns(d);
    for (int32_t c = 0; c < d->columns; ++c) {
        if (!columns[c].cells || GridCellKind(columns[c]) != KxGridCellKind::Static) {
            continue;
        }
        for (int32_t r = 0; r < d->rows; ++r) {
            if (columns[c].cells[r] == child) {
                *colour = columns[c].textColour;
                return true;
            }
        }
    }
    return false;
}

LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        return Create(window, reinterpret_cast<const CREATESTRUCTW*>(lParam));
    }
    // Sent before WM_CREATE as well, so it is handled without a description. The default handling
    // computes the client area first, then its top is lowered to make room for the header. The
    // cast fits both forms of the message, since NCCALCSIZE_PARAMS begins with the same rectangle.
    if (message == WM_NCCALCSIZE) {
        LRESULT result = DefWindowProcW(window, message, wParam, lParam);
        reinterpret_cast<RECT*>(lParam)->top += HeaderHeight(window);
        return result;
    }
    GridDescription* d = DescriptionOf(window);
    switch (message) {
    case WM_NCPAINT: {
        LRESULT result = DefWindowProcW(window, message, wParam, lParam);
        if (d) {
            PaintHeader(window, d);
        }
        return result;
    }
    case WM_PAINT:
        if (!d) {
            break;
        }
        PaintLines(window, d);
        return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
        // A nonzero lParam names a control as the sender. The up-down controls of edit cells send
        // their parent such messages, and without this test a click on one would scroll the grid.
        if (!d || lParam) {
            break;
        }
        Scroll(window, d, message == WM_HSCROLL ? SB_HORZ : SB_VERT, LOWORD(wParam));
        return 0;
    case WM_CTLCOLORSTATIC: {
        COLORREF colour = 0;
        if (d && IsStaticCell(d, reinterpret_cast<HWND>(lParam), &colour)) {
            SetTextColor(reinterpret_cast<HDC>(wParam), colour);
            SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
        }
        // The system owns this brush, so nobody has to delete it. The text background set above
        // matches it, otherwise the text would stand on a patch of another colour.
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    case WM_DESTROY:
        Destroy(window);
        return 0;
    case GRID_GETCELL: {
        int32_t row = 0, column = 0;
        // Answers 0 when the request matches no cell or the column has no cell array. The entry
        // itself is null if its control was not created.
        if (!GridCellIndex(d, static_cast<uint32_t>(wParam), &row, &column) || !GridColumns(d)[column].cells) {
            return 0;
        }
        return reinterpret_cast<LRESULT>(GridColumns(d)[column].cells[row]);
    }
    case GRID_GETROWS:
        return d ? d->rows : 0;
    case GRID_GETCOLUMNS:
        return d ? d->columns : 0;
    case GRID_SETHEADER:
        if (!d) {
            return 0;
        }
        // The comparison is unsigned, so a negative column turns into a huge number and is refused
        // too. The answer 1 marks a bad column.
        if (wParam >= static_cast<WPARAM>(d->columns)) {
            return 1;
        }
        CopyGridHeader(GridColumns(d)[wParam], reinterpret_cast<const char16_t*>(lParam));
        RedrawWindow(window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Keeps C++ exceptions from leaving a procedure that the system calls. During WM_CREATE an
// exception makes the creation fail; for other messages the default handling takes over.
LRESULT CALLBACK GridProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        return Handle(window, message, wParam, lParam);
    } catch (...) {
        KxDlgTrace("KxControlGrid: exception at message 0x%X\n", message);
        if (message == WM_CREATE) {
            return -1;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

bool RegisterControlGridClass()
{
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = GridProc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    c.lpszClassName = KX_GRID_CLASS;
    // A class that is already registered counts as success, so the function can be called
    // repeatedly.
    return RegisterClassExW(&c) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Windows refuses to unregister a class while a window of it exists, so the grids must be
// destroyed first. The module handle has to be the one used for registering.
void UnregisterControlGridClass()
{
    UnregisterClassW(KX_GRID_CLASS, GetModuleHandleW(nullptr));
}
