// Load of the device-access library's test flavour: the device server's devices take
// the place of the system's; tracing as in the library.
#include "BridgeConnection.h"
#include "conduix/ConduixPorts.h"
#include "kxbridge/BridgeDeviceSource.h"
#include "kxutil/KxLibraryMain.h"

namespace {

// Connects at the first listing, not at load.
class ServedDevices : public IDeviceSource {
  public:
    std::vector<PresentDevice> PresentDevices() override {
        return kxbridge::BridgeDeviceSource(BridgeConnection()).PresentDevices();
    }
};

ServedDevices g_devices;

} // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        GetConduixPorts().devices = &g_devices;
    }
    return KxTracingDllMain(instance, reason);
}
