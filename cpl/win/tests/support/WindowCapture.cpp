/*
 * Copies a window's rectangle from the screen into a 32-bit memory bitmap, keeps the pixels, and
 * then answers colour queries on them or writes them out as a BMP. Since the source is the screen,
 * whatever covers the window is captured too. InWindow gives rectangles in the coordinates those
 * queries take.
 */
#include "WindowCapture.h"

#include <cstdio>

WindowCapture WindowCapture::Of(HWND window) {
    WindowCapture capture;
    RECT r;
    GetWindowRect(window, &r);
    capture._width = r.right - r.left;
    capture._height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = capture._width;
    // A negative height makes row 0 the top one, so At can index y * width + x directly.
    info.bmiHeader.biHeight = -capture._height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, capture._width, capture._height, screen, r.left, r.top, SRCCOPY);
    // GDI may batch the blit, so it is flushed before the bits are read through the pointer.
    GdiFlush();
    const auto* p = static_cast<const uint32_t*>(bits);
    capture._pixels.assign(p, p + capture._width * capture._height);
    for (uint32_t& px : capture._pixels) {
        // With the top byte cleared, no stored pixel can equal the 0xFFFFFFFF that At returns
        // outside the window.
        px &= 0xFFFFFF;
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return capture;
}

bool WindowCapture::Save(const std::wstring& path) const {
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (f == nullptr) {
        return false;
    }
    const uint32_t imageBytes = static_cast<uint32_t>(_pixels.size() * 4);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    file.bfSize = file.bfOffBits + imageBytes;
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = _width;
    header.biHeight = -_height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    const bool ok = fwrite(&file, sizeof(file), 1, f) == 1 && fwrite(&header, sizeof(header), 1, f) == 1 &&
                    fwrite(_pixels.data(), 1, imageBytes, f) == imageBytes;
    fclose(f);
    return ok;
}

uint32_t WindowCapture::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= _width || y >= _height) {
        return 0xFFFFFFFF;
    }
    return _pixels[static_cast<size_t>(y) * _width + x];
}

bool WindowCapture::AnyOtherThan(const RECT& r, uint32_t colour) const {
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
            const uint32_t px = At(x, y);
            // Points outside the window are skipped, so a rectangle wholly outside gives false.
            if (px != 0xFFFFFFFF && px != colour) {
                return true;
            }
        }
    }
    return false;
}

RECT InWindow(HWND top, HWND child, RECT r) {
    // The rectangle is mapped as two points to the screen: a corner at (130, 90) in a window at
    // (100, 50) ends as (30, 40).
    MapWindowPoints(child, nullptr, reinterpret_cast<POINT*>(&r), 2);
    RECT outer;
    GetWindowRect(top, &outer);
    OffsetRect(&r, -outer.left, -outer.top);
    return r;
}
