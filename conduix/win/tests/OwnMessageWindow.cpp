#include "OwnMessageWindow.h"

HWND OwnMessageWindow(const wchar_t* className) {
    // A walk ends early when the window it stands on is destroyed by its process (the next
    // one is then looked for after a handle that no longer exists); a few walks from the
    // start find a window that is there.
    constexpr int kWalks = 4;
    for (int walk = 0; walk < kWalks; ++walk) {
        HWND window = nullptr;
        while ((window = FindWindowExW(HWND_MESSAGE, window, className, nullptr)) != nullptr) {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process == GetCurrentProcessId()) {
                return window;
            }
        }
    }
    return nullptr;
}
