// The applet module's entry points: DllMain, CPlApplet and LaunchDialog.
#include <windows.h>
#include <cpl.h>
#include <cstddef>

#include <cstdint>

#include <kxutil/KxDebugPrint.h>

#include "AppletModule_Win.h"
#include "ConduixLibrary_Win.h"
#include "KelmorDeviceBag.h"
#include "KxApplet.h"
#include "KxMainDialog_Win.h"

// CPlApplet passes the message parameters on as they come, and the portable code sees them through
// its own types, so sizes and offsets must match the Windows structures.
static_assert(sizeof(KxCplInfo) == sizeof(CPLINFO));
static_assert(sizeof(KxNewCplInfo) == sizeof(NEWCPLINFOW));
static_assert(offsetof(KxNewCplInfo, hIcon) == offsetof(NEWCPLINFOW, hIcon));
static_assert(offsetof(KxNewCplInfo, szName) == offsetof(NEWCPLINFOW, szName));
static_assert(offsetof(KxNewCplInfo, szHelpFile) == offsetof(NEWCPLINFOW, szHelpFile));

namespace {

KxAppletState g_state;
// Handed on by reference as far as the device bag, so it outlives the single panel.
uint32_t g_familyId = kKelmorFirstFamilyId;

// The dialog keeps a reference to the library, so the library is declared first and the dialog
// deleted before it goes.
int32_t RunPanel(HWND owner, int32_t productId, int32_t reserved) {
    ConduixLibrary_Win library;
    auto* dialog = new KxMainDialog_Win(AppletInstance(), owner, productId, reserved, library, g_familyId);
    const int32_t result = dialog->DoModal(true);
    delete dialog;
    return result;
}

class AppletHost : public KxAppletHost {
  public:
    // The :: picks the free function; without it the method would call itself.
    bool InitApplet() override { return ::InitApplet(); }
    void ExitApplet() override { ::ExitApplet(); }
    void RunMainDialog(void* owner, int32_t productId) override {
        RunPanel(static_cast<HWND>(owner), productId, 0);
    }
    void* LoadPanelIcon() override { return LoadIconW(AppletInstance(), MAKEINTRESOURCEW(KX_IDI_PANEL)); }
    void LoadText(int32_t id, char16_t* out, uint32_t capacity) override {
        // A text that cannot be loaded leaves an empty string. The buffer must hold at least one
        // character.
        out[0] = 0;
        LoadStringW(AppletInstance(), static_cast<UINT>(id), reinterpret_cast<wchar_t*>(out),
                    static_cast<int>(capacity));
    }
};

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        SetAppletInstance(instance);
        OutputDebugStringA("DllMain : DLL_PROCESS_ATTACH\n");
        break;
    case DLL_PROCESS_DETACH:
        OutputDebugStringA("DllMain : DLL_PROCESS_DETACH\n");
        break;
    case DLL_THREAD_ATTACH:
        OutputDebugStringA("DllMain : DLL_THREAD_ATTACH\n");
        break;
    case DLL_THREAD_DETACH:
        OutputDebugStringA("DllMain : DLL_THREAD_DETACH\n");
        break;
    default:
        break;
    }
    return TRUE;
}

extern "C" LONG APIENTRY CPlApplet(HWND hwndCPl, UINT message, LPARAM lParam1, LPARAM lParam2) {
    // The host has no fields and can be made anew for each message; what must last between
    // messages is in g_state.
    AppletHost host;
    return KxAppletMessage(host, g_state, hwndCPl, message, lParam1, lParam2);
}

// Returns -1 when InitApplet refuses, and 0 once the panel has run, whatever DoModal returned.
extern "C" int32_t WINAPI LaunchDialog(HWND owner, uint32_t productId, int32_t reserved) {
    if (!InitApplet()) {
        return -1;
    }
    // Just the low 16 bits of the product id count: 0x12345678 becomes 0x5678.
    RunPanel(owner, static_cast<int32_t>(productId & 0xFFFF), reserved);
    ExitApplet();
    return 0;
}
