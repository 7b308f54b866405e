// Load and unload of the device-access library: tracing only. Unloading does
// not release a manager that is still alive.
#include "kxutil/KxLibraryMain.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    return KxTracingDllMain(instance, reason);
}
