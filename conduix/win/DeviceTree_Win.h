// The device tree as SetupAPI and the configuration manager show it.
#pragma once

#include "conduix/DeviceTree.h"

class DeviceTree_Win : public IDeviceTree {
  public:
    bool PresentDevices(const KxGuid& interfaceClass, std::vector<TreeDevice>* devices) override;
    bool HardwareIds(uint32_t devInst, std::u16string* ids) override;
    bool Description(uint32_t devInst, std::u16string* text) override;
    bool Parent(uint32_t devInst, uint32_t* parent) override;
    bool FirstInterface(uint32_t devInst, const KxGuid& interfaceClass,
                        std::u16string* path) override;
};
