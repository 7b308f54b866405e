// The device-access library's present devices, read from a device server: its
// devices enumerated and pruned over the served machine's device tree.
#pragma once

#include "conduix/ConduixPorts.h"
#include "kxbridge/BridgeDeviceTree.h"

namespace kxbridge {

class BridgeDeviceSource : public IDeviceSource {
  public:
    explicit BridgeDeviceSource(BridgeClient& client) : _tree(client) {}

    std::vector<PresentDevice> PresentDevices() override;

  private:
    BridgeDeviceTree _tree;
};

} // namespace kxbridge
