#include "kxbridge/BridgeDeviceTree.h"

namespace kxbridge {

bool BridgeDeviceTree::Find(uint32_t devInst, DeviceEntry* entry, bool* isFunction) {
    std::vector<DeviceEntry> devices;
    if (!_client.List(&devices))
        return false;
    for (DeviceEntry& d : devices)
        if (d.usbDevInst == devInst || d.functionDevInst == devInst) {
            *isFunction = d.functionDevInst == devInst;
            *entry = std::move(d);
            return true;
        }
    return false;
}

bool BridgeDeviceTree::PresentDevices(const KxGuid& interfaceClass,
                                      std::vector<TreeDevice>* devices) {
    std::vector<DeviceEntry> served;
    if (!_client.List(&served))
        return false;
    devices->clear();
    for (const DeviceEntry& d : served) {
        if (interfaceClass == UsbDeviceInterfaceGuid)
            devices->push_back({d.usbDevInst, {d.usbPath}});
        else if (interfaceClass == DeviceInterfaceGuid)
            devices->push_back({d.functionDevInst, {d.functionPath}});
    }
    return true;
}

bool BridgeDeviceTree::HardwareIds(uint32_t devInst, std::u16string* ids) {
    DeviceEntry d;
    bool isFunction = false;
    if (!Find(devInst, &d, &isFunction) || isFunction)
        return false;
    *ids = d.hardwareIds;
    return true;
}

bool BridgeDeviceTree::Description(uint32_t devInst, std::u16string* text) {
    DeviceEntry d;
    bool isFunction = false;
    if (!Find(devInst, &d, &isFunction))
        return false;
    *text = d.description;
    return true;
}

bool BridgeDeviceTree::Parent(uint32_t devInst, uint32_t* parent) {
    DeviceEntry d;
    bool isFunction = false;
    if (!Find(devInst, &d, &isFunction))
        return false;
    *parent = isFunction ? d.usbDevInst : d.parentDevInst;
    return true;
}

bool BridgeDeviceTree::FirstInterface(uint32_t devInst, const KxGuid& interfaceClass,
                                      std::u16string* path) {
    DeviceEntry d;
    bool isFunction = false;
    if (!Find(devInst, &d, &isFunction))
        return false;
    if (isFunction && interfaceClass == DeviceInterfaceGuid)
        *path = d.functionPath;
    else if (!isFunction && interfaceClass == UsbDeviceInterfaceGuid)
        *path = d.usbPath;
    else
        return false;
    return true;
}

} // namespace kxbridge
