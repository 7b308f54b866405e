/*
 * Copies a window's pixels into memory, saves them as image files and answers questions about
 * single points. Capture::Of forces a repaint, copies the window through a top-down 32-bit bitmap
 * and keeps the result as 0x00RRGGBB values. At, Near and Describe read only that copy, so later
 * drawing doesn't affect them. The PNG is built here by hand with uncompressed data, which needs
 * just two checksums and no compression library.
 */
#include "Capture.h"

#include <cstdio>
#include <cstdlib>

namespace {

// CRC-32 as PNG uses it. The inversion on entry and exit lets an earlier result be passed in to
// continue over more data.
uint32_t Crc(const uint8_t* data, size_t n, uint32_t crc = 0)
{
    static uint32_t table[256];
    // Entry 1 tells whether the table is built. Entry 0 couldn't, as its computed value is 0 as
    // well.
    if (!table[1]) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            table[i] = c;
        }
    }
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    // PNG stores numbers with the highest byte first: 258 becomes 00 00 01 02.
    for (int s = 24; s >= 0; s -= 8) {
        out.push_back(static_cast<uint8_t>(v >> s));
    }
}

void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    // The length counts the data alone, while the checksum below also covers the four letters of
    // the type.
    Put32(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    Put32(out, Crc(body.data(), body.size()));
}

// A PNG with stored (uncompressed) deflate blocks.
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint32_t>& pixels)
{
    std::vector<uint8_t> raw;
    for (int y = 0; y < height; ++y) {
        // Each row starts with a filter byte; 0 means the samples follow unchanged.
        raw.push_back(0);
        for (int x = 0; x < width; ++x) {
            uint32_t p = pixels[static_cast<size_t>(y) * width + x];
            raw.push_back(static_cast<uint8_t>(p >> 16));
            raw.push_back(static_cast<uint8_t>(p >> 8));
            raw.push_back(static_cast<uint8_t>(p));
        }
    }
    // The zlib header. Its two bytes read as one number must be divisible by 31: 0x7801 is 30721,
    // or 31 times 991.
    std::vector<uint8_t> z{0x78, 0x01};
    // A stored block holds at most 65535 bytes, so 70000 bytes become blocks of 65535 and 4465.
    // The test for 0 gives empty input one final block.
    for (size_t at = 0; at < raw.size() || at == 0;) {
        size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        // The length is followed by its complement, both low byte first, as the format demands for
        // stored blocks.
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
        at += n;
        // An empty block doesn't advance the position, so without this the loop would never end.
        if (n == 0) {
            break;
        }
    }
    // Adler-32 over the uncompressed bytes, which closes the zlib stream.
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    Put32(z, (b << 16) | a);
    std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    Put32(header, static_cast<uint32_t>(width));
    Put32(header, static_cast<uint32_t>(height));
    // Eight bits per channel, colour type 2 (RGB), then the standard compression and filter
    // methods and no interlacing.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    Chunk(out, "IHDR", header);
    Chunk(out, "IDAT", z);
    Chunk(out, "IEND", {});
    return out;
}

} // namespace

Rgb FromColorref(COLORREF c)
{
    return {GetRValue(c), GetGValue(c), GetBValue(c)};
}

Capture Capture::Of(HWND window, bool wholeWindow, const std::string& name)
{
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    GdiFlush();
    Capture c;
    RECT r;
    if (wholeWindow) {
        GetWindowRect(window, &r);
        // Moves the rectangle to the origin, so that right and bottom become width and height.
        OffsetRect(&r, -r.left, -r.top);
    } else {
        GetClientRect(window, &r);
    }
    c._width = r.right;
    c._height = r.bottom;
    HDC source = wholeWindow ? GetWindowDC(window) : GetDC(window);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = c._width;
    // A negative height makes the rows run top-down, so that row 0 is the top of the window.
    info.bmiHeader.biHeight = -c._height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC memory = CreateCompatibleDC(source);
    HGDIOBJ old = SelectObject(memory, dib);
    BitBlt(memory, 0, 0, c._width, c._height, source, 0, 0, SRCCOPY);
    // GDI may batch the copy, and the bits are read directly below, so it must be finished first.
    GdiFlush();
    const auto* p = static_cast<const uint32_t*>(bits);
    c._pixels.assign(p, p + static_cast<size_t>(c._width) * c._height);
    for (uint32_t& px : c._pixels) {
        // The top byte has no defined content in this format. Clearing it leaves pure colour
        // values.
        px &= 0xFFFFFF;
    }
    // A bitmap can't be deleted while it is selected into a context, so the old one goes back
    // first.
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(dib);
    ReleaseDC(window, source);
    c.Save(name);
    return c;
}

Rgb Capture::At(int x, int y) const
{
    if (x < 0 || y < 0 || x >= _width || y >= _height) {
        return {-1, -1, -1};
    }
    uint32_t p = _pixels[static_cast<size_t>(y) * _width + x];
    return {static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF), static_cast<int>(p & 0xFF)};
}

bool Capture::Near(int x, int y, Rgb e, int tolerance) const
{
    Rgb p = At(x, y);
    // A point outside the capture never matches. Without the first test, its -1 channels would
    // pass as black within a tolerance of 8.
    return p.r >= 0 && std::abs(p.r - e.r) <= tolerance && std::abs(p.g - e.g) <= tolerance &&
           std::abs(p.b - e.b) <= tolerance;
}

std::string Capture::Describe(int x, int y) const
{
    Rgb p = At(x, y);
    char text[64];
    // A point outside the capture prints as #FFFFFF, because -1 is masked to 255.
    std::snprintf(text, sizeof text, "(%d,%d)=#%02X%02X%02X", x, y, p.r & 0xFF, p.g & 0xFF, p.b & 0xFF);
    return text;
}

void Capture::Save(const std::string& name) const
{
    std::vector<uint8_t> png = EncodePng(_width, _height, _pixels);
    if (FILE* f = std::fopen((name + ".png").c_str(), "wb")) {
        std::fwrite(png.data(), 1, png.size(), f);
        std::fclose(f);
    }
    // Each file is written on its own, and one that can't be opened is skipped without failing the
    // test.
    if (FILE* f = std::fopen((name + ".ppm").c_str(), "wb")) {
        std::fprintf(f, "P6\n%d %d\n255\n", _width, _height);
        for (uint32_t p : _pixels) {
            uint8_t rgb[3] = {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)};
            std::fwrite(rgb, 1, 3, f);
        }
        std::fclose(f);
    }
}
