// Load of the device-access library's test flavour: the device server's device tree takes
// the place of the system's; tracing as in the library.
#include "BridgeConnection.h"
#include "conduix/ConduixPorts.h"
#include "kxbridge/BridgeDeviceTree.h"
#include "kxutil/KxLibraryMain.h"

namespace {

// The served machine's tree, connected at the first query, not at load.
class ServedDeviceTree : public IDeviceTree {
  public:
    bool PresentDevices(const KxGuid& interfaceClass, std::vector<TreeDevice>* devices) override {
        return Tree().PresentDevices(interfaceClass, devices);
    }
    bool HardwareIds(uint32_t devInst, std::u16string* ids) override {
        return Tree().HardwareIds(devInst, ids);
    }
    bool Description(uint32_t devInst, std::u16string* text) override {
        return Tree().Description(devInst, text);
    }
    bool Parent(uint32_t devInst, uint32_t* parent) override {
        return Tree().Parent(devInst, parent);
    }
    bool FirstInterface(uint32_t devInst, const KxGuid& interfaceClass,
                        std::u16string* path) override {
        return Tree().FirstInterface(devInst, interfaceClass, path);
    }

  private:
    static IDeviceTree& Tree() {
        // Never destroyed, like the connection it reads.
        static kxbridge::BridgeDeviceTree* tree = new kxbridge::BridgeDeviceTree(BridgeConnection());
        return *tree;
    }
};

ServedDeviceTree g_devices;

} // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        GetConduixPorts().devices = &g_devices;
    }
    return KxTracingDllMain(instance, reason);
}
