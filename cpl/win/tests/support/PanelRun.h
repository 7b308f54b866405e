// The panel run modally on the calling thread while a body drives it from another.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

// The applet's LaunchDialog export.
using PanelLaunch = int32_t(WINAPI*)(HWND, uint32_t, int32_t);

// Runs the panel through launch here and body on another thread once the panel's window
// is shown; the window is closed after body unless body closed it. launch's result.
int32_t RunPanel(PanelLaunch launch, const std::function<void(HWND)>& body);
