#include "FakeDeviceTree.h"

#include <cstdio>

FakeDeviceTree::Node& FakeDeviceTree::AddUsb(uint32_t devInst, uint16_t productId,
                                             const std::u16string& path,
                                             const std::u16string& description) {
    Node& node = Add(devInst);
    char ids[64];
    std::snprintf(ids, sizeof(ids), "USB\\VID_3A7C&PID_%04X&REV_0100", productId);
    node.hardwareIds = std::u16string(ids, ids + std::char_traits<char>::length(ids));
    node.hardwareIds->push_back(0);
    node.hardwareIds->append(u"USB\\VID_3A7C");
    node.description = description;
    node.interfaces[UsbDeviceInterfaceGuid.Data1].push_back(path);
    return node;
}

bool FakeDeviceTree::PresentDevices(const KxGuid& interfaceClass, std::vector<TreeDevice>* devices) {
    devices->clear();
    for (const auto& [devInst, node] : _nodes) {
        auto it = node.interfaces.find(interfaceClass.Data1);
        if (it != node.interfaces.end() && !it->second.empty())
            devices->push_back({devInst, it->second});
    }
    return true;
}

bool FakeDeviceTree::HardwareIds(uint32_t devInst, std::u16string* ids) {
    auto it = _nodes.find(devInst);
    if (it == _nodes.end() || !it->second.hardwareIds)
        return false;
    *ids = *it->second.hardwareIds;
    return true;
}

bool FakeDeviceTree::Description(uint32_t devInst, std::u16string* text) {
    auto it = _nodes.find(devInst);
    if (it == _nodes.end() || !it->second.description)
        return false;
    *text = *it->second.description;
    return true;
}

bool FakeDeviceTree::Parent(uint32_t devInst, uint32_t* parent) {
    ++parentCalls;
    auto it = _nodes.find(devInst);
    if (it == _nodes.end() || it->second.parent == 0)
        return false;
    *parent = it->second.parent;
    return true;
}

bool FakeDeviceTree::FirstInterface(uint32_t devInst, const KxGuid& interfaceClass,
                                    std::u16string* path) {
    auto it = _nodes.find(devInst);
    if (it == _nodes.end())
        return false;
    auto paths = it->second.interfaces.find(interfaceClass.Data1);
    if (paths == it->second.interfaces.end() || paths->second.empty())
        return false;
    *path = paths->second.front();
    return true;
}
