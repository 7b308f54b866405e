// The hardware behind a simulated USB target device.
#pragma once

#include <vector>

#include "kplat/Usb.h"

namespace ksim {

class SimUsbDevice {
public:
    virtual ~SimUsbDevice() = default;
    virtual USB_DEVICE_DESCRIPTOR DeviceDescriptor() const = 0;
    // The configuration descriptor with its interfaces and endpoints (wTotalLength bytes).
    virtual std::vector<uint8_t> ConfigurationDescriptor() const = 0;
    // WDF_USB_DEVICE_TRAIT_* bits.
    virtual ULONG Traits() const = 0;
};

} // namespace ksim
