// GDI objects and device contexts this program holds: the system's count
// where it keeps one (GetGuiResources), and our own count of the objects made
// and released through this program's imports of gdi32 and user32 (which the
// framework's library, linked in, uses).
#pragma once

#include <cstdint>

struct GuiCounts {
    uint32_t systemGdi;  // 0 where the system does not count
    uint32_t systemUser;
    int64_t ownObjects;  // GDI objects made and not deleted
    int64_t ownDcs;      // device contexts taken and not given back
};

// Installs the counting once; later calls only read.
GuiCounts CountGuiObjects();
