// Load and unload of the device-access library: tracing only. Unloading does
// not release a manager that is still alive.
#include <windows.h>

#include "kxutil/KxTrace.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(instance);
        KxTraceRegister();
        break;
    case DLL_PROCESS_DETACH:
        KxTraceUnregister();
        break;
    default:
        break;
    }
    return TRUE;
}
