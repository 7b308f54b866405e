// What enumeration needs of the system's device tree: the present devices
// that expose interfaces of a class, their properties and parents, and the
// first interface of one device. The Win32 form reads SetupAPI and the
// configuration manager; tests give a tree of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kx/KxDeviceInterface.h>

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}
inline constexpr KxGuid UsbDeviceInterfaceGuid = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
// {4D1E55B2-F16F-11CF-88CB-001111000030}
inline constexpr KxGuid HidInterfaceGuid = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// One present device with its interfaces of the asked class, in index order.
struct TreeDevice {
    uint32_t devInst = 0;
    std::vector<std::u16string> interfacePaths;
};

class IDeviceTree {
  public:
    virtual ~IDeviceTree() = default;
    // False when the set cannot be had (no device, no error).
    virtual bool PresentDevices(const KxGuid& interfaceClass, std::vector<TreeDevice>* devices) = 0;
    // The hardware ids (zero-separated strings) or the description; false when unreadable.
    virtual bool HardwareIds(uint32_t devInst, std::u16string* ids) = 0;
    virtual bool Description(uint32_t devInst, std::u16string* text) = 0;
    // False at the root.
    virtual bool Parent(uint32_t devInst, uint32_t* parent) = 0;
    // The first interface of the class on that device alone.
    virtual bool FirstInterface(uint32_t devInst, const KxGuid& interfaceClass,
                                std::u16string* path) = 0;
};
