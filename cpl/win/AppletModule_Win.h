// Module-wide work of the applet: its instance, the single-instance
// semaphore, the framework's start and end, and the version caption. All on
// the thread that entered the module.
#pragma once

#include <cstdint>

#include <windows.h>

#include "CplResources.h"

inline constexpr int kMainDialogResourceId = KX_IDD_MAIN;
inline constexpr int kPanelIconResourceId = KX_IDI_PANEL;
inline constexpr int kDriverTabTextResourceId = KX_IDS_DRIVER_TAB;
inline constexpr uint32_t kPanelCaptionChars = 260;
// The framework reports such a trackbar once, when a drag or key press ends.
inline constexpr LONG_PTR kDeferredTrackbarStyle = 0x80000;
inline constexpr wchar_t kPanelSemaphoreName[] = L"Global\\KxDriverControlPanel";

HINSTANCE AppletInstance();
void SetAppletInstance(HINSTANCE instance);

// The packed product version of module; 0 when it cannot be read.
uint32_t GetModuleVersion(HMODULE module);
// String 103, " - ", the version text of the applet module.
void BuildPanelCaption(wchar_t* out, uint32_t capacity);

// Whether this process may run the panel; a running panel is brought forward.
bool InitApplet();
void ExitApplet();
