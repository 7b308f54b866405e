// The DllMain of a library whose load and unload only register and
// unregister its tracing: detach waits for nothing and touches no device.
#pragma once

#include <windows.h>

#include "kxutil/KxTrace.h"

inline BOOL KxTracingDllMain(HINSTANCE instance, DWORD reason) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        KxTraceRegister();
    } else if (reason == DLL_PROCESS_DETACH) {
        KxTraceUnregister();
    }
    return TRUE;
}
