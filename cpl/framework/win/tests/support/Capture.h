// Pixels of a window as drawn, for probes at positions taken from the layout.
// Each capture is also saved into the test's folder as a PNG (to look at) and
// a PPM.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct Rgb {
    int r, g, b;
};
// A COLORREF (0x00BBGGRR) as its channels.
Rgb FromColorref(COLORREF c);

class Capture {
  public:
    // The client area of window, or the whole window.
    static Capture Of(HWND window, bool wholeWindow, const std::string& name);

    int Width() const { return _width; }
    int Height() const { return _height; }
    Rgb At(int x, int y) const;
    // Every channel within tolerance of the expected colour.
    bool Near(int x, int y, Rgb expected, int tolerance = 8) const;
    std::string Describe(int x, int y) const;

  private:
    void Save(const std::string& name) const;
    int _width = 0;
    int _height = 0;
    std::vector<uint32_t> _pixels; // 0x00RRGGBB, top-down
};
