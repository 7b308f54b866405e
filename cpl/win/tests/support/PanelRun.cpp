#include "PanelRun.h"

#include <gtest/gtest.h>

#include <thread>

#include "PanelWindow.h"

int32_t RunPanel(PanelLaunch launch, const std::function<void(HWND)>& body) {
    std::thread watcher([&] {
        HWND window = WaitForPanel();
        ASSERT_NE(window, nullptr);
        SendMessageW(window, WM_NULL, 0, 0);
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        body(window);
        if (IsWindow(window)) {
            PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
        }
    });
    const int32_t result = launch(nullptr, 0, 0);
    watcher.join();
    return result;
}
