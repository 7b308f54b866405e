/*
 * Lets one process at a time run the panel and builds the panel's versioned title. InitApplet
 * takes a named semaphore, then starts the dialog framework and registers the window classes;
 * ExitApplet undoes this and gives the semaphore back. A refused process finds the running panel
 * by its title, so both must build the same text. SetAppletInstance has to come first, since the
 * texts, the version and the meter class use that instance.
 */
#include "AppletModule_Win.h"

#include <commctrl.h>

#include <string>
#include <vector>

#include <kxutil/KxDebugPrint.h>

#include "ModuleVersion.h"
#include "kxdlg/KxControlGrid.h"
#include "kxdlg/KxDialog.h"
#include "kxdlg/KxMeter.h"

namespace {

HINSTANCE g_instance = nullptr;
HANDLE g_semaphore = nullptr;

} // namespace

HINSTANCE AppletInstance() {
    return g_instance;
}

void SetAppletInstance(HINSTANCE instance) {
    g_instance = instance;
}

uint32_t GetModuleVersion(HMODULE module) {
    wchar_t path[261] = {};
    const DWORD n = GetModuleFileNameW(module, path, 260);
    // A return equal to the capacity means that the path was cut, so it fails like 0 does.
    if (n == 0 || n >= 260) {
        DebugPrint("GetModuleFileName() failed");
        return 0;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) {
        return 0;
    }
    std::vector<uint8_t> block(size * 2u);
    if (!GetFileVersionInfoW(path, 0, size * 2u, block.data())) {
        return 0;
    }
    // This will point into block, so the version is packed before the vector goes.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) || fixed == nullptr ||
        fixedSize < sizeof(VS_FIXEDFILEINFO)) {
        return 0;
    }
    return PackModuleVersion(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
}

void BuildPanelCaption(wchar_t* out, uint32_t capacity) {
    wchar_t name[221] = {};
    LoadStringW(g_instance, KX_IDS_PANEL_NAME, name, 221);
    char version[kModuleVersionTextChars];
    FormatModuleVersion(GetModuleVersion(g_instance), version, sizeof(version));
    std::wstring caption = name;
    caption += L" - ";
    for (const char* c = version; *c != 0; ++c) {
        caption += static_cast<wchar_t>(*c);
    }
    // With capacity 0 the subtraction below would wrap. At 260, at most 259 characters and the
    // terminator are written.
    if (capacity == 0) {
        return;
    }
    const size_t n = caption.size() < capacity - 1 ? caption.size() : capacity - 1;
    caption.copy(out, n);
    out[n] = 0;
}

bool InitApplet() {
    // The counts 1 and 1 matter only to the process that creates the semaphore. A later one opens
    // the same object, finds its count at 0 while a panel runs, and times out after 100 ms.
    g_semaphore = CreateSemaphoreW(nullptr, 1, 1, kPanelSemaphoreName);
    if (g_semaphore == nullptr) {
        DebugPrint("Failed to create sempahore!\n");
        return false;
    }
    if (WaitForSingleObject(g_semaphore, 100) != WAIT_TIMEOUT) {
        StartDialogFramework(0, KxMeterAdapterFactory, nullptr);
        InitCommonControls();
        RegisterControlGridClass();
        RegisterMeterClass(g_instance);
        return true;
    }
    DebugPrint("Failed to wait on sempahore - Control Panel already running?\n");
    wchar_t caption[kPanelCaptionChars];
    BuildPanelCaption(caption, kPanelCaptionChars);
    HWND running = FindWindowW(nullptr, caption);
    if (running != nullptr) {
        ShowWindow(running, SW_RESTORE);
        SetForegroundWindow(running);
    }
    // The wait took nothing here, so the handle is closed without a release, which would let a
    // second panel in.
    CloseHandle(g_semaphore);
    g_semaphore = nullptr;
    return false;
}

void ExitApplet() {
    StopDialogFramework();
    UnregisterControlGridClass();
    UnregisterMeterClass(g_instance);
    if (g_semaphore != nullptr) {
        ReleaseSemaphore(g_semaphore, 1, nullptr);
        CloseHandle(g_semaphore);
        g_semaphore = nullptr;
    }
    HWND other = FindWindowW(L"PlovenModelessDialog", nullptr);
    if (other != nullptr) {
        SetForegroundWindow(other);
    }
}
