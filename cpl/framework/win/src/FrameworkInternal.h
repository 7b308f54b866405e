// Shared inside the framework's Win32 library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <windows.h>

#include "kxdlg/KxDialog.h"
#include "kxdlg/RadioGroup.h"

// Names of the libraries loaded at run time; a test flavour names absent ones.
extern const wchar_t* const kKxDlgThemeLibrary;
extern const wchar_t* const kKxDlgImageLibrary;

DWORD KxDlgUiThread();
KxDlgAdapterFactory KxDlgFactory(void** context);

// Theme wrappers: a missing function answers false or 1 (S_FALSE).
bool KxIsThemeDialogTextureEnabled(HWND window);
HRESULT KxEnableThemeDialogTexture(HWND window, DWORD flags);
HRESULT KxDrawThemeParentBackground(HWND window, HDC dc, const RECT* rect);

// The flat GDI+ functions the image adapter draws with; null members when
// GDI+ is not available.
struct KxGdiplusApi {
    int(WINAPI* LoadImageFromStream)(IStream* stream, void** image);
    int(WINAPI* DisposeImage)(void* image);
    int(WINAPI* GetImageWidth)(void* image, UINT* width);
    int(WINAPI* GetImageHeight)(void* image, UINT* height);
    int(WINAPI* CreateFromHDC)(HDC dc, void** graphics);
    int(WINAPI* DeleteGraphics)(void* graphics);
    int(WINAPI* CreateImageAttributes)(void** attributes);
    int(WINAPI* DisposeImageAttributes)(void* attributes);
    int(WINAPI* SetImageAttributesColorMatrix)(void* attributes, int type, BOOL enable,
                                                const float* matrix, const float* grey, int flags);
    // Optional: keeps a frame's edge from sampling its neighbour.
    int(WINAPI* SetImageAttributesWrapMode)(void* attributes, int wrap, DWORD colour, BOOL clamp);
    int(WINAPI* DrawImageRectRectI)(void* graphics, void* image, int dx, int dy, int dw, int dh, int sx,
                                    int sy, int sw, int sh, int unit, void* attributes, void* callback,
                                    void* data);
};
const KxGdiplusApi* KxDlgGdiplus(); // null without GDI+

// UTF-16 texts of windows and their conversions.
std::wstring WindowText(HWND window, bool* failed = nullptr);
std::wstring WideFromUtf8(const char* text, bool* ok);
std::string Utf8FromWide(std::wstring_view text, bool* ok);
inline std::u16string_view AsU16(std::wstring_view s)
{
    return {reinterpret_cast<const char16_t*>(s.data()), s.size()};
}
inline std::wstring_view AsWide(std::u16string_view s)
{
    return {reinterpret_cast<const wchar_t*>(s.data()), s.size()};
}
std::wstring ClassNameOf(HWND window);

// The window operations every adapter shares; a null window does nothing.
inline int32_t CtrlId(HWND w)
{
    return w ? GetDlgCtrlID(w) : 0;
}
inline void CtrlEnable(HWND w, bool enable)
{
    if (w) {
        EnableWindow(w, enable);
    }
}
inline bool CtrlIsEnabled(HWND w)
{
    return w && IsWindowEnabled(w);
}
inline void CtrlShow(HWND w, bool show)
{
    if (w) {
        ShowWindow(w, show ? SW_SHOW : SW_HIDE);
    }
}
inline bool CtrlIsVisible(HWND w)
{
    return w && IsWindowVisible(w);
}

// Radio buttons among a window's siblings.
class KxWin32Siblings : public IKxSiblingQuery {
  public:
    void* Previous(void* window) const override;
    void* Next(void* window) const override;
    bool IsRadio(void* window) const override;
    bool StartsGroup(void* window) const override;
};

// Sends the dialog-initialisation records (resource type 240) of the template
// name to the controls of window.
void ApplyDialogInitData(HWND window, HINSTANCE instance, LPCWSTR templateName);

// The walk that files a dialog's controls into map.
void FileControls(HWND dialogWindow, KxDlgMap* map);

// One line for the debugger, where a failure is first seen.
void KxDlgTrace(const char* format, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)));

// The resource name of a pointer argument: an integer id below 0x10000,
// else a UTF-8 text (kept in storage).
LPCWSTR ResourceNameOf(const void* name, std::wstring& storage);
