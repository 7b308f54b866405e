// Opens the panel on the device server's devices through the device-access library's
// test flavour, saves a picture of it and closes it again.
//   kx-panel-demo.exe APPLET SCREENSHOT.bmp
// Exits 0 when the panel showed a device and the picture was written.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <thread>

#include "PanelWindow.h"
#include "ServedLibrary.h"
#include "WindowCapture.h"
#include "kxbridge/BridgeEnvironment.h"

namespace {

using Launch = int32_t(WINAPI*)(HWND, uint32_t, int32_t);

constexpr int kDeviceList = 1012;
constexpr int kTrackbar = 1003;

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kx-panel-demo APPLET SCREENSHOT.bmp\n");
        return 2;
    }
    kxbridge::BridgeClient control;
    if (!kxbridge::ConnectFromEnvironment(control)) {
        std::fprintf(stderr, "kx-panel-demo: no device server\n");
        return 1;
    }
    std::string why;
    if (!InstallServedLibrary(&why)) {
        std::fprintf(stderr, "kx-panel-demo: %s\n", why.c_str());
        return 1;
    }
    HMODULE applet = LoadLibraryW(argv[1]);
    auto launch = applet == nullptr ? nullptr
                                    : reinterpret_cast<Launch>(reinterpret_cast<void*>(
                                          GetProcAddress(applet, "LaunchDialog")));
    if (launch == nullptr) {
        std::fprintf(stderr, "kx-panel-demo: cannot load the applet\n");
        return 1;
    }
    bool shown = false;
    std::thread watcher([&] {
        HWND window = WaitForPanel();
        if (window == nullptr) {
            std::fprintf(stderr, "kx-panel-demo: no panel\n");
            return;
        }
        SendMessageW(window, WM_NULL, 0, 0);
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        const LRESULT devices = SendMessageW(GetDlgItem(window, kDeviceList), CB_GETCOUNT, 0, 0);
        HWND trackbar = Descendant(window, kTrackbar);
        const LRESULT position =
            trackbar != nullptr ? SendMessageW(trackbar, TBM_GETPOS, 0, 0) : -1;
        const bool saved = WindowCapture::Of(window).Save(argv[2]);
        std::printf("kx-panel-demo: %ld device(s) listed, packets per quantum %ld, picture %s\n",
                    static_cast<long>(devices), static_cast<long>(position),
                    saved ? "saved" : "NOT saved");
        shown = devices > 0 && saved;
        PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    });
    launch(nullptr, 0, 0);
    watcher.join();
    RemoveServedConfiguration();
    return shown ? 0 : 1;
}
