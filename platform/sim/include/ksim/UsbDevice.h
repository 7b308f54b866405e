// The hardware behind a simulated USB target device: descriptors, and the device side of
// every transaction the simulated host controller carries.
#pragma once

#include <memory>
#include <vector>

#include "kplat/Kmdf.h"

namespace ksim {

class SimHostController;

// A device's answer to one transaction.
struct SimUsbAnswer {
    USBD_STATUS status = USBD_STATUS_SUCCESS; // USBD_STATUS_STALL_PID: a stall
    size_t bytes = 0;                         // moved (IN: written into the buffer)
    bool noAnswer = false;                    // NAK: control transfers then time out

    static SimUsbAnswer Stall() { return {USBD_STATUS_STALL_PID, 0, false}; }
    static SimUsbAnswer Nak() { return {USBD_STATUS_SUCCESS, 0, true}; }
    static SimUsbAnswer Bytes(size_t n) { return {USBD_STATUS_SUCCESS, n, false}; }
};

class SimUsbDevice {
public:
    SimUsbDevice();
    virtual ~SimUsbDevice();
    virtual USB_DEVICE_DESCRIPTOR DeviceDescriptor() const = 0;
    // The configuration descriptor with its interfaces and endpoints (wTotalLength bytes).
    virtual std::vector<uint8_t> ConfigurationDescriptor() const = 0;
    // WDF_USB_DEVICE_TRAIT_* bits.
    virtual ULONG Traits() const = 0;

    // A control transfer on the default pipe. `data` holds setup.wLength bytes (the data
    // stage in either direction). The bus driver's own SET_CONFIGURATION and SET_INTERFACE
    // arrive through the two calls below instead. Default: stall.
    virtual SimUsbAnswer Control(const WDF_USB_CONTROL_SETUP_PACKET& setup, uint8_t* data);
    virtual void SetConfiguration(UCHAR configurationValue) {}
    virtual void SetInterface(UCHAR interfaceNumber, UCHAR alternateSetting) {}

    // One isochronous packet in bus interval `interval` (microframes at high speed, frames
    // at full speed, counted from the bus's start). IN: at most `capacity` bytes.
    virtual SimUsbAnswer IsochIn(UCHAR endpoint, uint64_t interval, uint8_t* buffer,
                                 size_t capacity);
    virtual SimUsbAnswer IsochOut(UCHAR endpoint, uint64_t interval, const uint8_t* data,
                                  size_t length);
    // Bulk and interrupt transfers; an IN that NAKs is retried at the next frame.
    virtual SimUsbAnswer BulkIn(UCHAR endpoint, uint8_t* buffer, size_t capacity);
    virtual SimUsbAnswer BulkOut(UCHAR endpoint, const uint8_t* data, size_t length);

    // False from the frame at which the device is unplugged.
    virtual bool ConnectedAt(ULONG frame) const { return true; }

    // The host controller of the port the device is plugged into.
    SimHostController& Host();

private:
    std::shared_ptr<SimHostController> host_;
};

} // namespace ksim
