// The control grid's description and arithmetic: cells, scrolling, headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kxdlg/KxDlgRect.h"

// Grid style bit: no header band.
inline constexpr uint32_t KX_GRID_NO_HEADER_STYLE = 0x80000;
// "Edit" column style bit: each cell gets an up-down control.
inline constexpr uint32_t KX_GRID_UPDOWN_STYLE = 0x80000;

inline constexpr int32_t KX_GRID_MAX_COLUMNS = 256;
inline constexpr int32_t KX_GRID_MAX_ROWS = 4096;
inline constexpr size_t KX_GRID_HEADER_CHARS = 256;
inline constexpr size_t KX_GRID_CLASS_CHARS = 128;

// One column, 800 bytes in both Windows builds.
struct GridColumn {
    char16_t header[KX_GRID_HEADER_CHARS];   // 0
    char16_t className[KX_GRID_CLASS_CHARS]; // 512: window class of the cells
    int32_t width;                           // 768: pixels
    uint32_t textColour;                     // 772: COLORREF of "Static" cells
    uint32_t style;                          // 776: window style of the cells
    int32_t upDownMinimum;                   // 780: also the initial position
    int32_t upDownMaximum;                   // 784
    uint32_t reserved;                       // 788
    union {
        void** cells;      // 792: the cell windows (rows entries), filled by the grid
        uint64_t cellSlot; // keeps the record 800 bytes where pointers are 4
    };
};
static_assert(sizeof(GridColumn) == 800);
static_assert(offsetof(GridColumn, className) == 512);
static_assert(offsetof(GridColumn, width) == 768);
static_assert(offsetof(GridColumn, cells) == 792);

// The grid's creation parameter: this head, then `columns` GridColumn records.
struct GridDescription {
    int32_t rows;
    int32_t columns;
    int32_t rowHeight; // pixels
    uint32_t reserved;
};
static_assert(sizeof(GridDescription) == 16);

inline GridColumn* GridColumns(GridDescription* d)
{
    return reinterpret_cast<GridColumn*>(d + 1);
}
inline const GridColumn* GridColumns(const GridDescription* d)
{
    return reinterpret_cast<const GridColumn*>(d + 1);
}
inline size_t GridDescriptionSize(int32_t columns)
{
    return sizeof(GridDescription) + static_cast<size_t>(columns) * sizeof(GridColumn);
}

// A description the grid can work on: non-null, 1 to 256 columns, 1 to 4096
// rows, a row height of at least 1; column widths not negative, and the
// grid's height and total width within i32.
bool CheckGridDescription(const GridDescription* description);

// The grid's own copy: texts terminated, no cell lists (never the caller's
// pointers). Null when memory is short; free with FreeGridDescription.
GridDescription* CopyGridDescription(const GridDescription* source);
// Frees the copy and every cell list it holds.
void FreeGridDescription(GridDescription* description);

int32_t GridTotalWidth(const GridDescription* description);
int32_t GridColumnLeft(const GridDescription* description, int32_t column);

enum class KxGridCellKind { Edit, Static, ComboBox, Trackbar, CheckBox, Meter, Other };
KxGridCellKind GridCellKind(const GridColumn& column);

// The cell window's rectangle in the grid's client coordinates;
// checkBoxWidth is 12 dialog units in pixels.
KxDlgRect GridCellRect(const GridDescription* description, int32_t row, int32_t column,
                       int32_t checkBoxWidth);
// The up-down control of an "Edit" cell with the up-down bit.
KxDlgRect GridUpDownRect(const GridDescription* description, int32_t row, int32_t column);

// Scroll bars and window height at creation.
struct KxGridScrollLayout {
    bool vertical;          // rows exceed the visible rows
    int32_t verticalMax;    // range 0 to this, page 1
    int32_t windowHeight;   // new window height when vertical
    bool horizontal;        // total width exceeds the client width
    int32_t horizontalMax;  // range 0 to this, page 20
};
inline constexpr int32_t KX_GRID_HORIZONTAL_PAGE = 20;
KxGridScrollLayout ComputeGridScrollLayout(const GridDescription* description, int32_t clientWidth,
                                           int32_t clientHeight, int32_t creationHeight);

// The step of one scroll request at position, limited to first..last (the
// highest position the scroll bar takes); trackPosition for thumb requests.
int32_t GridScrollStep(uint32_t request, int32_t position, int32_t first, int32_t last, int32_t page,
                       int32_t trackPosition);

// GRID_GETCELL's row (low 16 bits) and column (high 16 bits); false when out of range.
bool GridCellIndex(const GridDescription* description, uint32_t packed, int32_t* row,
                   int32_t* column);

// GRID_SETHEADER's copy: at most 255 characters and the terminator; a null text is ignored.
void CopyGridHeader(GridColumn& column, const char16_t* text);
