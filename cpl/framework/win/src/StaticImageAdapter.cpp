/*
 * Shows a picture in a static control: either an icon or bitmap handed to the control itself, or a
 * PNG resource drawn with GDI+ as a sheet of frames. Loading a sheet with Command or picking a
 * frame with SetValue invalidates the window; the WM_ERASEBKGND that follows makes PaintFrame
 * render into an offscreen bitmap, and WM_PAINT copies that to the screen. The GDI+ image, its
 * bytes and the offscreen objects are released together by ReleasePicture, while _bitmap has its
 * own lifetime. Without a GDI+ image, FilterMessage leaves painting to the control.
 */
#include <windows.h>
#include <objidl.h>

#include <cstring>

#include "FrameworkInternal.h"
#include "kxdlg/KxDlgAdapters.h"

namespace {

// GDI+ is called through a table of function pointers and takes its enum values as plain integers:
// UnitPixel is 2 and WrapModeTileFlipXY is 3.
constexpr int kUnitPixel = 2;
constexpr int kWrapTileFlipXY = 3;
constexpr DWORD kRealSizeStyle = 0x800; // SS_REALSIZEIMAGE

bool IsIconStyle(HWND window)
{
    return (GetWindowLongW(window, GWL_STYLE) & 3) == 3;
}

bool IsBitmapStyle(HWND window)
{
    return (GetWindowLongW(window, GWL_STYLE) & 0xE) == 0xE;
}

} // namespace

KxHWNDStaticImageAdapter::KxHWNDStaticImageAdapter(HWND window, KxDlgImplWin32* owner)
    : KxHWNDCtrlAdapter(window, owner), _realSize(window && (GetWindowLongW(window, GWL_STYLE) & kRealSizeStyle))
{
}

KxHWNDStaticImageAdapter::~KxHWNDStaticImageAdapter()
{
    ReleasePicture();
    if (_bitmap) {
        if (_window && IsWindow(_window)) {
            // The bitmap is taken from the control before it is deleted, so the control never
            // draws a dead handle. STM_SETIMAGE returns what was shown, which can be a copy the
            // control made; that copy is the caller's to delete.
            auto shown = reinterpret_cast<HBITMAP>(SendMessageW(_window, STM_SETIMAGE, IMAGE_BITMAP, 0));
            if (shown && shown != _bitmap) {
                DeleteObject(shown);
            }
        }
        DeleteObject(_bitmap);
        _bitmap = nullptr;
    }
}

// May run with nothing loaded, since the handles are tested first and cleared afterwards. The
// image goes before _bytes because GDI+ can read from the stream's memory for as long as the image
// exists.
void KxHWNDStaticImageAdapter::ReleasePicture()
{
    const KxGdiplusApi* gdiplus = KxDlgGdiplus();
    if (_image && gdiplus) {
        gdiplus->DisposeImage(_image);
    }
    _image = nullptr;
    if (_bytes) {
        GlobalFree(_bytes);
        _bytes = nullptr;
    }
    if (_offscreen) {
        // A bitmap cannot be deleted while it is selected into a DC, so the DC's original one goes
        // back in first.
        SelectObject(_offscreen, _offscreenOld);
        DeleteObject(_offscreenBitmap);
        DeleteDC(_offscreen);
        _offscreen = nullptr;
        _offscreenBitmap = nullptr;
        _offscreenOld = nullptr;
    }
}

int32_t KxHWNDStaticImageAdapter::GetValue()
{
    Succeed();
    return _frame;
}

int32_t KxHWNDStaticImageAdapter::SetValue(int32_t value)
{
    if (!_window) {
        return Fail(KX_DLG_SET_FAILED);
    }
    if (value != _frame) {
        _frame = value;
        // TRUE asks for WM_ERASEBKGND, the message that renders the new frame. With FALSE,
        // WM_PAINT would copy the old one again.
        InvalidateRect(_window, nullptr, TRUE);
        ReportProgramChange();
    }
    return Succeed();
}

// Op 1 loads a PNG resource as a sheet of a rows and b columns; op 2 sets an icon or bitmap,
// depending on the control's style. p names the resource and q is the module that holds it.
// Failures of these two return -1.
int32_t KxHWNDStaticImageAdapter::Command(int32_t op, int32_t a, int32_t b, float, float, void* p, void* q)
{
    if (op != 1 && op != 2) {
        return KxHWNDCtrlAdapter::Command(op, 0, 0, 0, 0, nullptr, nullptr);
    }
    auto failed = [this] {
        Fail(KX_DLG_ITEM_FAILED);
        return -1;
    };
    if (!_window) {
        Fail(KX_DLG_NO_WINDOW);
        return -1;
    }
    // The old picture goes before the new one is looked up, so after a failed load FilterMessage
    // hands painting back to the control.
    ReleasePicture();
    auto module = static_cast<HMODULE>(q);
    std::wstring storage;
    LPCWSTR name = ResourceNameOf(p, storage);
    if (!name) {
        return failed();
    }
    if (op == 2) {
        if (IsIconStyle(_window)) {
            // System icons have integer ids such as 32512 (IDI_APPLICATION), and LoadIconW finds
            // them only with a null module. Its icons are shared, so nothing here destroys them.
            bool system = IS_INTRESOURCE(name) && reinterpret_cast<uintptr_t>(name) > 32000;
            HICON icon = LoadIconW(system ? nullptr : module, name);
            if (!icon) {
                return failed();
            }
            SendMessageW(_window, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
            return Succeed();
        }
        if (IsBitmapStyle(_window)) {
            HBITMAP bitmap = LoadBitmapW(module, name);
            if (!bitmap) {
                return failed();
            }
            auto replaced = reinterpret_cast<HBITMAP>(
                SendMessageW(_window, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
            // The control may have shown a copy of ours: both go.
            if (replaced && replaced != bitmap) {
                DeleteObject(replaced);
            }
            // If the control returned our own previous handle, it was just deleted as replaced;
            // this test avoids deleting it twice.
            if (_bitmap && _bitmap != replaced) {
                DeleteObject(_bitmap);
            }
            _bitmap = bitmap;
            return Succeed();
        }
        return failed();
    }
    HRSRC found = FindResourceW(module, name, L"PNG");
    if (!found) {
        return failed();
    }
    const KxGdiplusApi* gdiplus = KxDlgGdiplus();
    if (gdiplus) {
        DWORD size = SizeofResource(module, found);
        HGLOBAL loaded = LoadResource(module, found);
        const void* bytes = loaded ? LockResource(loaded) : nullptr;
        HGLOBAL block = bytes ? GlobalAlloc(GMEM_MOVEABLE, size) : nullptr;
        void* target = block ? GlobalLock(block) : nullptr;
        if (!target) {
            if (block) {
                GlobalFree(block);
            }
            return failed();
        }
        std::memcpy(target, bytes, size);
        GlobalUnlock(block);
        IStream* stream = nullptr;
        void* image = nullptr;
        // FALSE means that releasing the stream does not free the block. The image goes on using
        // the stream after our Release, so the block has to stay until ReleasePicture.
        if (CreateStreamOnHGlobal(block, FALSE, &stream) == S_OK) {
            if (gdiplus->LoadImageFromStream(stream, &image) != 0) {
                image = nullptr;
            }
            stream->Release();
        }
        if (!image) {
            GlobalFree(block);
            return failed();
        }
        _image = image;
        _bytes = block;
        RECT client;
        GetClientRect(_window, &client);
        HDC screen = GetDC(_window);
        _offscreen = CreateCompatibleDC(screen);
        // Made from the window's DC, because a new memory DC holds a monochrome bitmap and would
        // yield another one. An empty client area is raised to 1 by 1.
        _offscreenBitmap = CreateCompatibleBitmap(screen, client.right > 0 ? client.right : 1,
                                                  client.bottom > 0 ? client.bottom : 1);
        ReleaseDC(_window, screen);
        _offscreenOld = SelectObject(_offscreen, _offscreenBitmap);
    }
    _frame = 0;
    _rows = a;
    _columns = b;
    InvalidateRect(_window, nullptr, TRUE);
    return Succeed();
}

void KxHWNDStaticImageAdapter::PaintFrame()
{
    RECT client;
    GetClientRect(_window, &client);
    HWND parent = GetParent(_window);
    // The background comes from the parent's theme if possible, then from its WM_CTLCOLORSTATIC
    // brush, its class brush, or the button face colour. It is drawn first because the picture may
    // be translucent.
    if (!(KxIsThemeDialogTextureEnabled(parent) && KxDrawThemeParentBackground(_window, _offscreen, &client) == S_OK)) {
        auto brush = reinterpret_cast<HBRUSH>(
            SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(_offscreen), reinterpret_cast<LPARAM>(_window)));
        if (!brush) {
            brush = reinterpret_cast<HBRUSH>(GetClassLongPtrW(parent, GCLP_HBRBACKGROUND));
        }
        if (!brush) {
            brush = GetSysColorBrush(COLOR_BTNFACE);
        }
        POINT origin{0, 0};
        MapWindowPoints(_window, parent, &origin, 1);
        POINT before;
        // Lines a patterned brush up with the parent: for a control at (20, 30) the origin becomes
        // (-20, -30), so the pattern runs on without a seam.
        SetBrushOrgEx(_offscreen, -origin.x, -origin.y, &before);
        FillRect(_offscreen, &client, brush);
        SetBrushOrgEx(_offscreen, before.x, before.y, nullptr);
    }
    const KxGdiplusApi* gdiplus = KxDlgGdiplus();
    UINT width = 0, height = 0;
    gdiplus->GetImageWidth(_image, &width);
    gdiplus->GetImageHeight(_image, &height);
    int32_t rows = _rows > 0 ? _rows : 1;
    int32_t columns = _columns > 0 ? _columns : 1;
    int32_t frame = _frame >= 0 ? _frame : 0;
    int32_t frameWidth = static_cast<int32_t>(width) / columns;
    int32_t frameHeight = static_cast<int32_t>(height) / rows;
    // Frames count along the rows and wrap at the end. A 120 by 80 sheet with 2 rows and 3 columns
    // has 40 by 40 frames: frame 4 starts at (40, 40), and frame 6 is frame 0 again.
    int32_t sx = (frame % columns) * frameWidth;
    int32_t sy = ((frame / columns) % rows) * frameHeight;
    int32_t dw = _realSize ? frameWidth : client.right;
    int32_t dh = _realSize ? frameHeight : client.bottom;
    // A disabled control shows its picture at a third of its opacity, through the alpha entry of
    // the colour matrix.
    float alpha = IsWindowEnabled(_window) ? 1.0f : 0.33f;
    const float matrix[25] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, alpha, 0, 0, 0, 0, 0, 1};
    void* graphics = nullptr;
    void* attributes = nullptr;
    if (gdiplus->CreateFromHDC(_offscreen, &graphics) != 0) {
        return;
    }
    if (gdiplus->CreateImageAttributes(&attributes) == 0) {
        gdiplus->SetImageAttributesColorMatrix(attributes, 0, TRUE, matrix, nullptr, 0);
        // Mirroring at the borders keeps a scaled frame from blending its edge pixels with
        // transparency. The pointer is tested because the function may be absent from the table.
        if (gdiplus->SetImageAttributesWrapMode) {
            gdiplus->SetImageAttributesWrapMode(attributes, kWrapTileFlipXY, 0, FALSE);
        }
    } else {
        attributes = nullptr;
    }
    gdiplus->DrawImageRectRectI(graphics, _image, 0, 0, dw, dh, sx, sy, frameWidth, frameHeight, kUnitPixel,
                                attributes, nullptr, nullptr);
    if (attributes) {
        gdiplus->DisposeImageAttributes(attributes);
    }
    gdiplus->DeleteGraphics(graphics);
}

bool KxHWNDStaticImageAdapter::FilterMessage(UINT message, WPARAM, LPARAM, LRESULT* result)
{
    if (!_image || !_offscreen) {
        return false;
    }
    if (message == WM_ERASEBKGND) {
        PaintFrame();
        *result = 1;
        return true;
    }
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        // BeginPaint sends WM_ERASEBKGND first if an erase is pending, so _offscreen is up to date
        // before the copy.
        HDC dc = BeginPaint(_window, &paint);
        RECT client;
        GetClientRect(_window, &client);
        if (!IsRectEmpty(&paint.rcPaint)) {
            BitBlt(dc, 0, 0, client.right, client.bottom, _offscreen, 0, 0, SRCCOPY);
        }
        EndPaint(_window, &paint);
        *result = 0;
        return true;
    }
    return false;
}
