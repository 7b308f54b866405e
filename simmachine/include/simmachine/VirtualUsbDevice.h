// Virtual USB devices of the simulated machine: one descriptor set per model.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ksim/UsbDevice.h"

namespace simm {

constexpr uint16_t kVendorId = 0x3A7C;

struct UsbDescriptorSet {
    USB_DEVICE_DESCRIPTOR device{};
    std::vector<uint8_t> configuration; // configuration descriptor with everything below it
    bool highSpeed = true;
    bool remoteWake = false;
    bool selfPowered = false;
};

// The descriptor set of the device group that serves the product id; for other ids a
// plausible set: vendor 0x3A7C, one configuration with an audio control interface.
UsbDescriptorSet DescriptorsForProduct(uint16_t productId);

class VirtualUsbDevice : public ksim::SimUsbDevice {
public:
    explicit VirtualUsbDevice(UsbDescriptorSet descriptors);
    // A device of the product's group (a VirtualAudioDevice), or a plain one for other ids.
    static std::shared_ptr<VirtualUsbDevice> ForProduct(uint16_t productId);

    USB_DEVICE_DESCRIPTOR DeviceDescriptor() const override;
    std::vector<uint8_t> ConfigurationDescriptor() const override;
    ULONG Traits() const override;

    UsbDescriptorSet& Descriptors() { return descriptors_; }

private:
    UsbDescriptorSet descriptors_;
};

} // namespace simm
