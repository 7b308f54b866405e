/*
 * Starts and stops the dialog framework's shared state and supplies the window and text helpers
 * the adapters use. StartDialogFramework counts its callers; the first start stores the adapter
 * factory and loads GDI+ and the theme functions at run time, and the matching last stop releases
 * them. Either library may be absent: the theme wrappers then give fallback answers and
 * KxDlgGdiplus gives null. The remaining functions convert text, centre windows, trace failures
 * and answer sibling queries for radio groups.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#include <windows.h>
#include <commctrl.h>
#include <objidl.h>

#include "FrameworkInternal.h"
#include "kxdlg/CentreRect.h"
#include "kxutil/KxDebugPrint.h"

namespace {

// Module-wide state; used from the UI thread only.
int32_t gStartCount = 0;
DWORD gUiThread = 0;
KxDlgAdapterFactory gFactory = nullptr;
void* gFactoryContext = nullptr;

// Passed to GdiplusStartup by address, so the order and types of these members must match the
// structure GDI+ expects.
struct GdiplusStartupInput {
    UINT32 version;
    void* debugCallback;
    BOOL suppressBackgroundThread;
    BOOL suppressExternalCodecs;
};
HMODULE gGdiplusModule = nullptr;
ULONG_PTR gGdiplusToken = 0;
bool gGdiplus = false;
KxGdiplusApi gGdiplusApi{};

HMODULE gThemeModule = nullptr;
BOOL(WINAPI* gIsThemeDialogTextureEnabled)(HWND) = nullptr;
HRESULT(WINAPI* gEnableThemeDialogTexture)(HWND, DWORD) = nullptr;
HRESULT(WINAPI* gDrawThemeParentBackground)(HWND, HDC, const RECT*) = nullptr;
HRESULT(WINAPI* gSetWindowTheme)(HWND, LPCWSTR, LPCWSTR) = nullptr;

template <class F> bool Bind(HMODULE module, const char* name, F& function)
{
    function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return function != nullptr;
}

void StartGdiplus()
{
    // A library without version information is treated as absent, and the function returns without
    // a trace line.
    if (GetFileVersionInfoSizeW(kKxDlgImageLibrary, nullptr) == 0) {
        return;
    }
    gGdiplusModule = LoadLibraryW(kKxDlgImageLibrary);
    if (!gGdiplusModule) {
        KxDlgTrace("KxDlg: LoadLibrary(gdiplus) failed: %lu\n", GetLastError());
        return;
    }
    int(WINAPI * startup)(ULONG_PTR*, const GdiplusStartupInput*, void*) = nullptr;
    KxGdiplusApi api{};
    bool bound = Bind(gGdiplusModule, "GdiplusStartup", startup) &&
                 Bind(gGdiplusModule, "GdipLoadImageFromStream", api.LoadImageFromStream) &&
                 Bind(gGdiplusModule, "GdipDisposeImage", api.DisposeImage) &&
                 Bind(gGdiplusModule, "GdipGetImageWidth", api.GetImageWidth) &&
                 Bind(gGdiplusModule, "GdipGetImageHeight", api.GetImageHeight) &&
                 Bind(gGdiplusModule, "GdipCreateFromHDC", api.CreateFromHDC) &&
                 Bind(gGdiplusModule, "GdipDeleteGraphics", api.DeleteGraphics) &&
                 Bind(gGdiplusModule, "GdipCreateImageAttributes", api.CreateImageAttributes) &&
                 Bind(gGdiplusModule, "GdipDisposeImageAttributes", api.DisposeImageAttributes) &&
                 Bind(gGdiplusModule, "GdipSetImageAttributesColorMatrix", api.SetImageAttributesColorMatrix) &&
                 Bind(gGdiplusModule, "GdipDrawImageRectRectI", api.DrawImageRectRectI);
    // Bound outside the chain above because it is optional: if it is missing, GDI+ still starts
    // and this member stays null, so users must test it.
    Bind(gGdiplusModule, "GdipSetImageAttributesWrapMode", api.SetImageAttributesWrapMode);
    GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
    int status = bound ? startup(&gGdiplusToken, &input, nullptr) : -1;
    if (status != 0) {
        KxDlgTrace("KxDlg: GdiplusStartup failed: %d\n", status);
        FreeLibrary(gGdiplusModule);
        gGdiplusModule = nullptr;
        return;
    }
    // The table is published after startup has succeeded, so other code does not see a half-filled
    // one.
    gGdiplusApi = api;
    gGdiplus = true;
}

void StopGdiplus()
{
    if (!gGdiplus) {
        return;
    }
    void(WINAPI * shutdown)(ULONG_PTR) = nullptr;
    // Shutdown must run before FreeLibrary, as its code lives in that module. GDI+ objects have to
    // be disposed of before this point.
    if (Bind(gGdiplusModule, "GdiplusShutdown", shutdown)) {
        shutdown(gGdiplusToken);
    }
    FreeLibrary(gGdiplusModule);
    gGdiplusModule = nullptr;
    gGdiplusToken = 0;
    gGdiplusApi = {};
    gGdiplus = false;
}

} // namespace

// Loading twice keeps the first load; freeing clears the functions, so a
// later start loads them again.
void LoadThemeFunctions()
{
    if (gThemeModule) {
        return;
    }
    gThemeModule = LoadLibraryW(kKxDlgThemeLibrary);
    if (!gThemeModule) {
        return;
    }
    Bind(gThemeModule, "IsThemeDialogTextureEnabled", gIsThemeDialogTextureEnabled);
    Bind(gThemeModule, "EnableThemeDialogTexture", gEnableThemeDialogTexture);
    Bind(gThemeModule, "DrawThemeParentBackground", gDrawThemeParentBackground);
    Bind(gThemeModule, "SetWindowTheme", gSetWindowTheme);
}

void FreeThemeFunctions()
{
    // The pointers are cleared before the library is freed, so the wrappers fall back instead of
    // calling into unloaded code.
    gIsThemeDialogTextureEnabled = nullptr;
    gEnableThemeDialogTexture = nullptr;
    gDrawThemeParentBackground = nullptr;
    gSetWindowTheme = nullptr;
    if (gThemeModule) {
        FreeLibrary(gThemeModule);
        gThemeModule = nullptr;
    }
}

// Only the first start takes effect; nested ones raise the count and ignore their factory and
// context. After two starts, the first stop just lowers the count to 1 and the second one releases
// everything. The first caller's thread becomes the UI thread.
int32_t StartDialogFramework(uint32_t flags, KxDlgAdapterFactory factory, void* context)
{
    if (gStartCount++ > 0) {
        return 0;
    }
    gUiThread = GetCurrentThreadId();
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), 0xFF};
    InitCommonControlsEx(&controls);
    gFactory = factory;
    gFactoryContext = context;
    StartGdiplus();
    LoadThemeFunctions();
    return 0;
}

void StopDialogFramework()
{
    if (gStartCount <= 0) {
        return;
    }
    if (--gStartCount > 0) {
        return;
    }
    gFactory = nullptr;
    gFactoryContext = nullptr;
    FreeThemeFunctions();
    StopGdiplus();
}

bool KxDlgHasGdiplus()
{
    return gGdiplus;
}

bool KxDlgHasThemes()
{
    return gThemeModule != nullptr;
}

DWORD KxDlgUiThread()
{
    return gUiThread;
}

KxDlgAdapterFactory KxDlgFactory(void** context)
{
    *context = gFactoryContext;
    return gFactory;
}

// Points at the module's own table, which the last stop clears, so the pointer should not be kept
// beyond that.
const KxGdiplusApi* KxDlgGdiplus()
{
    return gGdiplus ? &gGdiplusApi : nullptr;
}

bool KxIsThemeDialogTextureEnabled(HWND window)
{
    return gIsThemeDialogTextureEnabled && gIsThemeDialogTextureEnabled(window);
}

HRESULT KxEnableThemeDialogTexture(HWND window, DWORD flags)
{
    return gEnableThemeDialogTexture ? gEnableThemeDialogTexture(window, flags) : S_FALSE;
}

HRESULT KxDrawThemeParentBackground(HWND window, HDC dc, const RECT* rect)
{
    return gDrawThemeParentBackground ? gDrawThemeParentBackground(window, dc, rect) : S_FALSE;
}

// Centres on reference if it is a window, else on the parent or owner, else on the primary
// monitor's work area. CentreRect also gets the work area of the monitor nearest to the window.
// Size, z-order and activation stay as they are.
void CentreWindow(HWND window, HWND reference)
{
    if (!IsWindow(window)) {
        return;
    }
    HWND ref = IsWindow(reference) ? reference : GetParent(window);
    RECT refRect;
    if (!ref || !IsWindow(ref)) {
        MONITORINFO desktop{sizeof desktop, {}, {}, 0};
        GetMonitorInfoW(MonitorFromWindow(GetDesktopWindow(), MONITOR_DEFAULTTOPRIMARY), &desktop);
        refRect = desktop.rcWork;
    } else {
        GetWindowRect(ref, &refRect);
    }
    RECT rect;
    GetWindowRect(window, &rect);
    MONITORINFO nearest{sizeof nearest, {}, {}, 0};
    GetMonitorInfoW(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &nearest);
    auto toKx = [](const RECT& r) { return KxDlgRect{r.left, r.top, r.right, r.bottom}; };
    KxDlgRect placed = CentreRect(toKx(rect), toKx(refRect), toKx(nearest.rcWork));
    // A child window is placed in its parent's client coordinates.
    POINT origin{placed.left, placed.top};
    // With the parent's client area starting at screen position (250, 150), a placement at (300,
    // 200) becomes (50, 50).
    if (GetWindowLongW(window, GWL_STYLE) & WS_CHILD) {
        ScreenToClient(GetParent(window), &origin);
    }
    SetWindowPos(window, nullptr, origin.x, origin.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A byteCount of 0 means up to the terminator; a negative count or null text gives null. The
// result is terminated here, so "abc" with a count of 2 yields "ab" in an array of three. It comes
// from new[], so the caller must release it with delete[]. Empty text skips the conversion call,
// which rejects a length of 0.
wchar_t* Utf8ToWide(UINT codePage, const char* text, int32_t byteCount)
{
    if (!text || byteCount < 0) {
        return nullptr;
    }
    int length = byteCount == 0 ? static_cast<int>(strnlen(text, INT32_MAX)) : byteCount;
    int n = length ? MultiByteToWideChar(codePage, 0, text, length, nullptr, 0) : 0;
    if (length && n <= 0) {
        KxDlgTrace("KxDlg: MultiByteToWideChar failed: %lu\n", GetLastError());
        return nullptr;
    }
    wchar_t* out = new (std::nothrow) wchar_t[static_cast<size_t>(n) + 1];
    if (!out) {
        return nullptr;
    }
    if (n) {
        MultiByteToWideChar(codePage, 0, text, length, out, n);
    }
    out[n] = 0;
    return out;
}

// Follows the same rules as Utf8ToWide, but charCount counts UTF-16 units, so a surrogate pair
// counts as 2.
char* WideToUtf8(UINT codePage, const wchar_t* text, int32_t charCount)
{
    if (!text || charCount < 0) {
        return nullptr;
    }
    int length = charCount == 0 ? static_cast<int>(wcsnlen(text, INT32_MAX)) : charCount;
    int n = length ? WideCharToMultiByte(codePage, 0, text, length, nullptr, 0, nullptr, nullptr) : 0;
    if (length && n <= 0) {
        KxDlgTrace("KxDlg: WideCharToMultiByte failed: %lu\n", GetLastError());
        return nullptr;
    }
    char* out = new (std::nothrow) char[static_cast<size_t>(n) + 1];
    if (!out) {
        return nullptr;
    }
    if (n) {
        WideCharToMultiByte(codePage, 0, text, length, out, n, nullptr, nullptr);
    }
    out[n] = 0;
    return out;
}

std::wstring WindowText(HWND window, bool* failed)
{
    // A length of 0 can mean empty text or an error. Clearing the last error first lets the test
    // below tell them apart.
    SetLastError(0);
    int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
    int got = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    if (failed) {
        *failed = got == 0 && GetLastError() != 0;
    }
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

std::wstring WideFromUtf8(const char* text, bool* ok)
{
    *ok = false;
    if (!text) {
        return {};
    }
    if (!*text) {
        *ok = true;
        return {};
    }
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n <= 0) {
        return {};
    }
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    // A length of -1 makes the count include the terminator: "abc" gives n = 4, and the string is
    // cut back to 3.
    out.resize(static_cast<size_t>(n - 1));
    *ok = true;
    return out;
}

std::string Utf8FromWide(std::wstring_view text, bool* ok)
{
    *ok = true;
    if (text.empty()) {
        return {};
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    if (n <= 0) {
        *ok = false;
        return {};
    }
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring ClassNameOf(HWND window)
{
    wchar_t name[129];
    int n = GetClassNameW(window, name, 129);
    return std::wstring(name, n > 0 ? static_cast<size_t>(n) : 0);
}

void KxDlgTrace(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The finished line goes through "%s" so that a percent sign in it is not read as a format
    // again.
    DebugPrint("%s", line);
}

// Values below 0x10000 are passed on as integer ids. For a text, the result points into storage,
// which must stay alive and unchanged while the name is in use; a failed conversion gives null.
LPCWSTR ResourceNameOf(const void* name, std::wstring& storage)
{
    if (reinterpret_cast<uintptr_t>(name) < 0x10000) {
        return MAKEINTRESOURCEW(reinterpret_cast<uintptr_t>(name));
    }
    bool ok = false;
    storage = WideFromUtf8(static_cast<const char*>(name), &ok);
    return ok ? storage.c_str() : nullptr;
}

void* KxWin32Siblings::Previous(void* window) const
{
    return GetWindow(static_cast<HWND>(window), GW_HWNDPREV);
}

void* KxWin32Siblings::Next(void* window) const
{
    return GetWindow(static_cast<HWND>(window), GW_HWNDNEXT);
}

bool KxWin32Siblings::IsRadio(void* window) const
{
    HWND w = static_cast<HWND>(window);
    // The low four bits hold the button type: style 0x50010009 gives 9, BS_AUTORADIOBUTTON. Other
    // window classes use these bits differently, hence the class name test.
    LONG type = GetWindowLongW(w, GWL_STYLE) & 0xF;
    return (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) && ClassNameOf(w) == L"Button";
}

bool KxWin32Siblings::StartsGroup(void* window) const
{
    return GetWindowLongW(static_cast<HWND>(window), GWL_STYLE) & WS_GROUP;
}
