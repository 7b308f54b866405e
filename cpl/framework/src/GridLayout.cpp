/*
 * Validates, copies and frees grid descriptions, and computes from them the cell rectangles, the
 * scroll ranges and the effect of scroll requests. A description and its columns are copied as one
 * block of memory. CheckGridDescription sets the limits that the geometry functions rely on
 * without testing again, so it has to pass before they are called. GridCellKind turns a column's
 * class name into the kind that decides how GridCellRect shapes the cell.
 */
#include "kxdlg/GridLayout.h"

#include <cstring>
#include <new>

#include "kxdlg/AdapterKind.h"
#include "kxdlg/ScrollTracker.h"

// Besides the counts, the total height and total width must fit in an int32, because the later
// functions add and multiply in 32 bits. A row height of at least 1 also keeps the division in
// ComputeGridScrollLayout valid. Columns of width 0 are accepted.
bool CheckGridDescription(const GridDescription* d)
{
    if (!d || d->columns < 1 || d->columns > KX_GRID_MAX_COLUMNS || d->rows < 1 ||
        d->rows > KX_GRID_MAX_ROWS || d->rowHeight < 1) {
        return false;
    }
    if (static_cast<int64_t>(d->rows) * d->rowHeight > INT32_MAX) {
        return false;
    }
    int64_t total = 0;
    const GridColumn* columns = GridColumns(d);
    for (int32_t c = 0; c < d->columns; ++c) {
        if (columns[c].width < 0) {
            return false;
        }
        total += columns[c].width;
    }
    return total <= INT32_MAX;
}

// Reads source unchecked, so it must be non-null with a valid column count. The caller gets null
// when memory runs out, else a block to release with FreeGridDescription.
GridDescription* CopyGridDescription(const GridDescription* source)
{
    size_t size = GridDescriptionSize(source->columns);
    void* memory = ::operator new(size, std::nothrow);
    if (!memory) {
        return nullptr;
    }
    std::memcpy(memory, source, size);
    GridDescription* copy = static_cast<GridDescription*>(memory);
    GridColumn* columns = GridColumns(copy);
    for (int32_t c = 0; c < copy->columns; ++c) {
        // Terminators are forced because the source arrays may be full; GridCellKind reads
        // className up to its terminator.
        columns[c].header[KX_GRID_HEADER_CHARS - 1] = 0;
        columns[c].className[KX_GRID_CLASS_CHARS - 1] = 0;
        columns[c].cellSlot = 0;
    }
    return copy;
}

void FreeGridDescription(GridDescription* d)
{
    if (!d) {
        return;
    }
    // The columns lie inside the block, so their cell arrays are deleted before the block itself
    // goes.
    GridColumn* columns = GridColumns(d);
    for (int32_t c = 0; c < d->columns; ++c) {
        delete[] columns[c].cells;
    }
    ::operator delete(d);
}

// A column index at or past the count gives the width of the whole grid, which is how
// GridTotalWidth uses it.
int32_t GridColumnLeft(const GridDescription* d, int32_t column)
{
    int32_t x = 0;
    for (int32_t c = 0; c < column && c < d->columns; ++c) {
        x += GridColumns(d)[c].width;
    }
    return x;
}

int32_t GridTotalWidth(const GridDescription* d)
{
    return GridColumnLeft(d, d->columns);
}

KxGridCellKind GridCellKind(const GridColumn& column)
{
    std::u16string_view name(column.className);
    if (ClassNameIs(name, u"Edit")) {
        return KxGridCellKind::Edit;
    }
    if (ClassNameIs(name, u"Static")) {
        return KxGridCellKind::Static;
    }
    if (ClassNameIs(name, u"ComboBox")) {
        return KxGridCellKind::ComboBox;
    }
    if (ClassNameIs(name, u"msctls_trackbar32")) {
        return KxGridCellKind::Trackbar;
    }
    // A button with both low style bits clear falls through to Other.
    if (ClassNameIs(name, u"Button") && (column.style & 3)) {
        return KxGridCellKind::CheckBox;
    }
    if (ClassNameIs(name, u"KXMETER")) {
        return KxGridCellKind::Meter;
    }
    return KxGridCellKind::Other;
}

namespace {

void Inset(KxDlgRect& r, int32_t dx, int32_t dy)
{
    r.left += dx;
    r.right -= dx;
    r.top += dy;
    r.bottom -= dy;
}

// Neighbours share an edge: with a row height of 20, row 2 spans 40 to 60 and row 3 starts at 60.
KxDlgRect PlainCell(const GridDescription* d, int32_t row, int32_t column)
{
    int32_t x = GridColumnLeft(d, column);
    return {x, row * d->rowHeight, x + GridColumns(d)[column].width, (row + 1) * d->rowHeight};
}

} // namespace

KxDlgRect GridCellRect(const GridDescription* d, int32_t row, int32_t column, int32_t checkBoxWidth)
{
    const GridColumn& col = GridColumns(d)[column];
    KxDlgRect r = PlainCell(d, row, column);
    switch (GridCellKind(col)) {
    case KxGridCellKind::Edit:
        Inset(r, 2, 3);
        if (col.style & KX_GRID_UPDOWN_STYLE) {
            // Makes room for the box of GridUpDownRect, which is one row height wide. In a cell
            // 100 wide and 20 high at the origin, the edit ends at 78 and the up-down box starts
            // at 80.
            r.right -= d->rowHeight;
        }
        break;
    case KxGridCellKind::Static:
        Inset(r, 1, 3);
        break;
    case KxGridCellKind::ComboBox:
        // A drop-down combo box counts its list in the window height, so the rectangle reaches
        // below the row.
        r.bottom += 400;
        break;
    case KxGridCellKind::Trackbar:
        Inset(r, 1, 1);
        break;
    case KxGridCellKind::CheckBox: {
        // Centres the box: 16 in a column of 100 moves left by 42. The right edge is derived
        // afterwards from the new left one.
        r.left += (r.Width() - checkBoxWidth) / 2;
        r.right = r.left + checkBoxWidth;
        Inset(r, 0, 1);
        break;
    }
    case KxGridCellKind::Meter:
        Inset(r, 1, 1);
        r.top += 1;
        break;
    case KxGridCellKind::Other:
        break;
    }
    return r;
}

KxDlgRect GridUpDownRect(const GridDescription* d, int32_t row, int32_t column)
{
    KxDlgRect cell = PlainCell(d, row, column);
    return {cell.right - d->rowHeight, cell.top + 1, cell.right, cell.bottom};
}

KxGridScrollLayout ComputeGridScrollLayout(const GridDescription* d, int32_t clientWidth,
                                           int32_t clientHeight, int32_t creationHeight)
{
    KxGridScrollLayout layout{};
    // Only whole rows count as visible. With 10 rows of 20, a client height of 110 and a creation
    // height of 114, 5 rows show, verticalMax is 5 and windowHeight is 114 - 110 + 100 + 1 = 105.
    // When all rows fit, windowHeight stays 0.
    int32_t visibleRows = clientHeight > 0 ? clientHeight / d->rowHeight : 0;
    if (d->rows > visibleRows) {
        layout.vertical = true;
        layout.verticalMax = d->rows - visibleRows;
        layout.windowHeight = creationHeight - clientHeight + visibleRows * d->rowHeight + 1;
    }
    int32_t total = GridTotalWidth(d);
    if (total > clientWidth) {
        layout.horizontal = true;
        layout.horizontalMax = total - clientWidth;
    }
    return layout;
}

// Returns the distance to move, not the new position. At position 3 with page 5 and last 6, a page
// down aims at 8, is held at 6 and returns 3. Requests without a case here, such as KX_SCROLL_TOP
// and KX_SCROLL_END, return 0.
int32_t GridScrollStep(uint32_t request, int32_t position, int32_t first, int32_t last, int32_t page,
                       int32_t trackPosition)
{
    int64_t target;
    switch (request) {
    case KX_SCROLL_LINE_UP:
        target = static_cast<int64_t>(position) - 1;
        break;
    case KX_SCROLL_LINE_DOWN:
        target = static_cast<int64_t>(position) + 1;
        break;
    case KX_SCROLL_PAGE_UP:
        target = static_cast<int64_t>(position) - page;
        break;
    case KX_SCROLL_PAGE_DOWN:
        target = static_cast<int64_t>(position) + page;
        break;
    case KX_SCROLL_THUMB_POSITION:
    case KX_SCROLL_THUMB_TRACK:
        target = trackPosition;
        break;
    default:
        return 0;
    }
    // The lower limit is applied second, so first wins when last is smaller.
    if (target > last) {
        target = last;
    }
    if (target < first) {
        target = first;
    }
    return static_cast<int32_t>(target - position);
}

bool GridCellIndex(const GridDescription* d, uint32_t packed, int32_t* row, int32_t* column)
{
    // The row is in the low word and the column in the high word: 0x00020005 is row 5, column 2.
    // Neither can be negative, so only the upper bounds are tested.
    int32_t r = static_cast<int32_t>(packed & 0xFFFF);
    int32_t c = static_cast<int32_t>(packed >> 16);
    if (!d || r >= d->rows || c >= d->columns) {
        return false;
    }
    *row = r;
    *column = c;
    return true;
}

void CopyGridHeader(GridColumn& column, const char16_t* text)
{
    // Null keeps the present header, whereas an empty text clears it.
    if (!text) {
        return;
    }
    size_t n = 0;
    while (n < KX_GRID_HEADER_CHARS - 1 && text[n]) {
        column.header[n] = text[n];
        ++n;
    }
    column.header[n] = 0;
}
