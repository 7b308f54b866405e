// A device tree held in memory: devices with parents, hardware ids,
// descriptions and interfaces per class.
#pragma once

#include <map>
#include <optional>

#include "conduix/DeviceTree.h"

class FakeDeviceTree : public IDeviceTree {
  public:
    struct Node {
        uint32_t parent = 0;
        std::optional<std::u16string> hardwareIds;
        std::optional<std::u16string> description;
        // Interface paths per class (Data1 of the GUID is enough for the classes used).
        std::map<uint32_t, std::vector<std::u16string>> interfaces;
    };

    Node& Add(uint32_t devInst, uint32_t parent = 0) {
        Node& node = _nodes[devInst];
        node.parent = parent;
        return node;
    }
    // A USB device of the maker with one USB interface.
    Node& AddUsb(uint32_t devInst, uint16_t productId, const std::u16string& path,
                 const std::u16string& description = u"USB Device");

    bool PresentDevices(const KxGuid& interfaceClass, std::vector<TreeDevice>* devices) override;
    bool HardwareIds(uint32_t devInst, std::u16string* ids) override;
    bool Description(uint32_t devInst, std::u16string* text) override;
    bool Parent(uint32_t devInst, uint32_t* parent) override;
    bool FirstInterface(uint32_t devInst, const KxGuid& interfaceClass,
                        std::u16string* path) override;

    int parentCalls = 0;

  private:
    std::map<uint32_t, Node> _nodes;
};
