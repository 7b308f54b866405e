// The pixels of a window as drawn, saved as a BMP file to look at.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class WindowCapture {
  public:
    // The whole window, from the screen.
    static WindowCapture Of(HWND window);
    bool Save(const std::wstring& path) const;
    int Width() const { return _width; }
    int Height() const { return _height; }
    // 0x00RRGGBB at a point of the window (window coordinates).
    uint32_t At(int x, int y) const;
    // Whether some pixel of the rectangle differs from colour.
    bool AnyOtherThan(const RECT& r, uint32_t colour) const;

  private:
    int _width = 0;
    int _height = 0;
    std::vector<uint32_t> _pixels; // top-down
};

// r of child (client coordinates of child) in the window coordinates of top.
RECT InWindow(HWND top, HWND child, RECT r);
