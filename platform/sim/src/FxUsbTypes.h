// Framework USB interfaces, pipes and the transfers they carry, in the simulation.
#pragma once

#include "FxTypes.h"
#include "ksim/UsbHost.h"

namespace ksim::detail {

struct UsbSetting {
    USB_INTERFACE_DESCRIPTOR descriptor{};
    std::vector<USB_ENDPOINT_DESCRIPTOR> endpoints;
};

struct FxUsbPipe;

struct FxUsbInterface : FxObject {
    FxUsbInterface() : FxObject(FxType::UsbInterface) { deleteByDriverAllowed = false; }
    std::weak_ptr<FxUsbDevice> device;
    UCHAR number = 0;
    std::vector<UsbSetting> settings; // by setting index, fixed at creation
    int configuredSetting = -1;       // under FxLock; -1 while not configured
    std::vector<std::shared_ptr<FxUsbPipe>> pipes; // of the configured setting, under FxLock
};

struct FxUsbPipe : FxObject {
    FxUsbPipe() : FxObject(FxType::UsbPipe) { deleteByDriverAllowed = false; }
    std::weak_ptr<FxUsbDevice> device;
    std::shared_ptr<SimUsbDevice> usb;
    bool highSpeed = false;
    WDF_USB_PIPE_INFORMATION info{};
    bool stale = false;            // under FxLock: its setting or configuration was replaced
    bool noMaxPacketCheck = false; // under FxLock
    std::shared_ptr<FxIoTarget> target;
    std::shared_ptr<void> reader; // the continuous reader, under FxLock
    bool In() const { return (info.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0; }
    // Isochronous packets per 1-ms frame.
    ULONG PacketsPerFrame() const;
};

// A read on a bulk or interrupt IN pipe is a whole number of maximum-size packets unless
// the driver turned the check off (else babble could overrun it). Takes FxLock.
bool ReadLengthFitsPackets(FxUsbPipe& pipe, size_t length);

// What a USB request carries to the host controller.
struct FxUsbTransfer {
    enum class Kind { Control, Urb, Read, Write };
    Kind kind = Kind::Control;
    std::shared_ptr<FxUsbPipe> pipe; // null on the default pipe
    std::shared_ptr<SimUsbDevice> usb;
    PURB urb = nullptr;
    size_t urbRoom = 0; // bytes of URB memory from the URB on
    WDF_USB_CONTROL_SETUP_PACKET setup{};
    uint8_t* buffer = nullptr;
    size_t length = 0;
    WDFMEMORY memory = nullptr; // reads and writes: what the completion parameters name
    size_t offset = 0;
};

// The pipe of a handle; a pipe of a replaced configuration is reported.
std::shared_ptr<FxUsbPipe> GetUsbPipe(WDFUSBPIPE handle, const char* function);
// Formats a driver-created request for a USB transfer on target.
NTSTATUS FormatUsbRequest(const std::shared_ptr<FxRequest>& request,
                          const std::shared_ptr<FxIoTarget>& target,
                          std::shared_ptr<FxUsbTransfer> transfer, const char* function);
// An I/O target whose requests go to the host controller of usb.
std::shared_ptr<FxIoTarget> NewUsbTarget(const std::shared_ptr<SimUsbDevice>& usb,
                                         FxObject* parent, const char* function);
// Sets up the device's interfaces from its configuration descriptor.
void CreateUsbInterfaces(const std::shared_ptr<FxUsbDevice>& usb);

// Host-controller side.
void HostSubmit(SimHostController& host, const std::shared_ptr<FxRequest>& request);
void HostCancel(SimHostController& host, const std::shared_ptr<FxRequest>& request);
// Completes every transfer of the pipe with the status (pipe abort, replaced pipes).
void HostAbortPipe(SimHostController& host, const FxUsbPipe* pipe, NTSTATUS status);

} // namespace ksim::detail
