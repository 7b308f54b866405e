// Load and unload of the backend library. Detach neither waits for a thread
// nor touches a device: device objects still listed are left as they are.
#include "kxutil/KxLibraryMain.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    return KxTracingDllMain(instance, reason);
}
