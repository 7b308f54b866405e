// Another process asking the applet to start: exits with CPL_INIT's answer
// (ending the applet again when it was 1), or 2 when the applet is missing.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        return 2;
    }
    HMODULE applet = LoadLibraryW(argv[1]);
    if (applet == nullptr) {
        return 2;
    }
    using Entry = LONG(APIENTRY*)(HWND, UINT, LPARAM, LPARAM);
    auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(applet, "CPlApplet")));
    if (entry == nullptr) {
        return 2;
    }
    const LONG answer = entry(nullptr, 1, 0, 0);
    if (answer == 1) {
        entry(nullptr, 7, 0, 0);
    }
    FreeLibrary(applet);
    return static_cast<int>(answer);
}
