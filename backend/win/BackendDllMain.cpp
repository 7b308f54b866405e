// Load and unload of the backend library. Detach neither waits for a thread
// nor touches a device: device objects still listed are left as they are.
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
