// "KxControlGrid": a scrolling grid of child controls under a column header.
// The creation parameter is a GridDescription; the grid works on its copy.
// Style bit 0x80000 (KX_GRID_NO_HEADER_STYLE) leaves out the header band.
#pragma once

#include <windows.h>

#include "kxdlg/GridLayout.h"

inline constexpr wchar_t KX_GRID_CLASS[] = L"KxControlGrid";
// Cells get control ids from here on, across all grids.
inline constexpr int32_t KX_GRID_FIRST_CELL_ID = 10000;

enum : UINT {
    GRID_GETCELL = 2025,    // wParam: low 16 bits row, high 16 bits column
    GRID_GETROWS = 2026,
    GRID_GETCOLUMNS = 2027,
    GRID_SETHEADER = 2028,  // wParam: column; lParam: UTF-16 text; 1 out of range
};

// Registered with the process's main program as its module.
bool RegisterControlGridClass();
void UnregisterControlGridClass();
