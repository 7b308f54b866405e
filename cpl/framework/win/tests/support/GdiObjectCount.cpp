/*
 * Counts the GDI handles this program makes and gives back, next to the totals the system reports.
 * The first call of CountGuiObjects rewrites the executable's import slots so that its calls go to
 * the Count functions. These forward to the real function and add or remove the handle in one of
 * two sets, whose sizes are the own counts. Handles made before that first call, or by other
 * modules through their own imports, don't appear in the sets.
 */
#include "GdiObjectCount.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <set>

namespace {

// Guards both sets. It is held only while a set is used, not during the forwarded system call.
std::mutex gLock;
// Handles that end with DeleteObject or DeleteDC, including memory contexts. Contexts borrowed
// from a window are kept apart in the other set, since ReleaseDC returns them.
std::set<HGDIOBJ> gObjects;
std::set<HDC> gDcs;

template <class T> T Made(T h)
{
    // A failed creation returns null and isn't counted, as nobody will have to delete it.
    if (h) {
        std::lock_guard<std::mutex> hold(gLock);
        gObjects.insert(reinterpret_cast<HGDIOBJ>(h));
    }
    return h;
}

HDC TakenDc(HDC dc)
{
    if (dc) {
        std::lock_guard<std::mutex> hold(gLock);
        gDcs.insert(dc);
    }
    return dc;
}

// The real functions, filled in from the import slots. One the program doesn't import stays null,
// but then its counter isn't reached through a slot either.
decltype(&CreateCompatibleDC) gCreateCompatibleDC;
decltype(&CreateCompatibleBitmap) gCreateCompatibleBitmap;
decltype(&CreateSolidBrush) gCreateSolidBrush;
decltype(&CreatePen) gCreatePen;
decltype(&CreateDIBSection) gCreateDIBSection;
decltype(&LoadBitmapW) gLoadBitmapW;
decltype(&DeleteObject) gDeleteObject;
decltype(&DeleteDC) gDeleteDC;
decltype(&GetDC) gGetDC;
decltype(&GetWindowDC) gGetWindowDC;
decltype(&ReleaseDC) gReleaseDC;

HDC WINAPI CountCreateCompatibleDC(HDC dc) { return Made(gCreateCompatibleDC(dc)); }
HBITMAP WINAPI CountCreateCompatibleBitmap(HDC dc, int w, int h) { return Made(gCreateCompatibleBitmap(dc, w, h)); }
HBRUSH WINAPI CountCreateSolidBrush(COLORREF c) { return Made(gCreateSolidBrush(c)); }
HPEN WINAPI CountCreatePen(int s, int w, COLORREF c) { return Made(gCreatePen(s, w, c)); }
HBITMAP WINAPI CountCreateDIBSection(HDC dc, const BITMAPINFO* i, UINT u, void** b, HANDLE s, DWORD o)
{
    return Made(gCreateDIBSection(dc, i, u, b, s, o));
}
HBITMAP WINAPI CountLoadBitmapW(HINSTANCE m, LPCWSTR n) { return Made(gLoadBitmapW(m, n)); }
BOOL WINAPI CountDeleteObject(HGDIOBJ h)
{
    BOOL ok = gDeleteObject(h);
    // Only a successful delete removes the handle, so a refused one still shows as a leftover.
    // Erasing a handle that was never recorded has no effect.
    if (ok) {
        std::lock_guard<std::mutex> hold(gLock);
        gObjects.erase(h);
    }
    return ok;
}
BOOL WINAPI CountDeleteDC(HDC dc)
{
    BOOL ok = gDeleteDC(dc);
    if (ok) {
        std::lock_guard<std::mutex> hold(gLock);
        gObjects.erase(reinterpret_cast<HGDIOBJ>(dc));
    }
    return ok;
}
HDC WINAPI CountGetDC(HWND w) { return TakenDc(gGetDC(w)); }
HDC WINAPI CountGetWindowDC(HWND w) { return TakenDc(gGetWindowDC(w)); }
int WINAPI CountReleaseDC(HWND w, HDC dc)
{
    int ok = gReleaseDC(w, dc);
    if (ok) {
        std::lock_guard<std::mutex> hold(gLock);
        gDcs.erase(dc);
    }
    return ok;
}

// Ties an imported name to its counter and to the variable that receives the real address.
struct Hook {
    const char* name;
    void* replacement;
    void** original;
};

const Hook kHooks[] = {
    {"CreateCompatibleDC", reinterpret_cast<void*>(CountCreateCompatibleDC), reinterpret_cast<void**>(&gCreateCompatibleDC)},
    {"CreateCompatibleBitmap", reinterpret_cast<void*>(CountCreateCompatibleBitmap), reinterpret_cast<void**>(&gCreateCompatibleBitmap)},
    {"CreateSolidBrush", reinterpret_cast<void*>(CountCreateSolidBrush), reinterpret_cast<void**>(&gCreateSolidBrush)},
    {"CreatePen", reinterpret_cast<void*>(CountCreatePen), reinterpret_cast<void**>(&gCreatePen)},
    {"CreateDIBSection", reinterpret_cast<void*>(CountCreateDIBSection), reinterpret_cast<void**>(&gCreateDIBSection)},
    {"LoadBitmapW", reinterpret_cast<void*>(CountLoadBitmapW), reinterpret_cast<void**>(&gLoadBitmapW)},
    {"DeleteObject", reinterpret_cast<void*>(CountDeleteObject), reinterpret_cast<void**>(&gDeleteObject)},
    {"DeleteDC", reinterpret_cast<void*>(CountDeleteDC), reinterpret_cast<void**>(&gDeleteDC)},
    {"GetDC", reinterpret_cast<void*>(CountGetDC), reinterpret_cast<void**>(&gGetDC)},
    {"GetWindowDC", reinterpret_cast<void*>(CountGetWindowDC), reinterpret_cast<void**>(&gGetWindowDC)},
    {"ReleaseDC", reinterpret_cast<void*>(CountReleaseDC), reinterpret_cast<void**>(&gReleaseDC)},
};

// Points this program's import slots of the functions above at the counters.
void Install()
{
    // A module handle is the address where the image is loaded, and the offsets in its headers
    // count from there.
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The list of imported modules ends with an entry whose name is 0.
    for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); desc->Name; ++desc) {
        // The loader overwrites the slots with addresses, so names can be read only from this
        // second table. A module without one is passed over.
        if (!desc->OriginalFirstThunk) {
            continue;
        }
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
        // Both tables run in parallel: the name at one index belongs to the slot at the same
        // index.
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by number carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            for (const Hook& hook : kHooks) {
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), hook.name) != 0) {
                    continue;
                }
                DWORD old;
                // The page with the slots may be read-only, so it is made writable for the
                // exchange and then given its former protection again.
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
                *hook.original = reinterpret_cast<void*>(slots->u1.Function);
                // The real address has been saved just before. In the opposite order, the counter
                // would find itself there and call itself without end.
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(hook.replacement);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            }
        }
    }
}

} // namespace

GuiCounts CountGuiObjects()
{
    static std::once_flag once;
    // Installing twice would save the counters as the real functions, so this runs once even with
    // several threads. It comes before the lock, which the installation doesn't need.
    std::call_once(once, Install);
    std::lock_guard<std::mutex> hold(gLock);
    return {GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS),
            static_cast<int64_t>(gObjects.size()), static_cast<int64_t>(gDcs.size())};
}
