// The device tree of the device server's machine, as enumeration reads it: each served
// device is a USB device (below a root) with the USB device interface, and a child that
// carries the driver's interface. Read afresh from the server at each query.
#pragma once

#include "conduix/DeviceTree.h"
#include "kxbridge/BridgeClient.h"

namespace kxbridge {

class BridgeDeviceTree : public IDeviceTree {
  public:
    explicit BridgeDeviceTree(BridgeClient& client) : _client(client) {}

    bool PresentDevices(const KxGuid& interfaceClass, std::vector<TreeDevice>* devices) override;
    bool HardwareIds(uint32_t devInst, std::u16string* ids) override;
    bool Description(uint32_t devInst, std::u16string* text) override;
    bool Parent(uint32_t devInst, uint32_t* parent) override;
    bool FirstInterface(uint32_t devInst, const KxGuid& interfaceClass,
                        std::u16string* path) override;

  private:
    // The served device whose USB or function instance is devInst.
    bool Find(uint32_t devInst, DeviceEntry* entry, bool* isFunction);

    BridgeClient& _client;
};

} // namespace kxbridge
