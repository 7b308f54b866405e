// One USB device's stack with the AVStream driver above the device driver: the AVStream
// driver's kernel-streaming FDO on top, below it the real device driver (through the
// framework bridge) or a scripted double, then the bus's PDO. PnP, power and file requests
// enter at the top.
#pragma once

#include <memory>

#include "ksim/IoHost.h"
#include "ksim/KsHost.h"
#include "simmachine/WdmLowerDevices.h"

namespace simm {

class AvStreamStack {
public:
    // With the machine's loaded device driver below; null when the framework's add fails.
    // *addStatus: the AVStream driver's AddDevice.
    static std::unique_ptr<AvStreamStack> OnDeviceDriver(Machine& machine, ksim::SimWdmDriver& avstream,
                                                         std::shared_ptr<VirtualUsbDevice> usb,
                                                         NTSTATUS* addStatus);
    static std::unique_ptr<AvStreamStack> OnDouble(ksim::SimWdmDriver& avstream, NTSTATUS* addStatus);
    ~AvStreamStack(); // removes the device when the test did not

    ksim::SimDeviceStack& Stack() { return stack_; }
    LowerDeviceDouble* Double() { return double_.get(); }
    FrameworkBridge* Bridge() { return bridge_.get(); }
    PKSDEVICE KsDevice() { return ksim::SimKs::Device(stack_); }
    std::vector<ksim::SimKsFactoryInfo> Factories() { return ksim::SimKs::Factories(stack_); }

    NTSTATUS Start() { return stack_.Start(); }
    NTSTATUS Stop();
    NTSTATUS SurpriseRemove() { return stack_.SurpriseRemove(); }
    NTSTATUS Remove();
    // Query and set D3, then D0.
    NTSTATUS Sleep();
    NTSTATUS Wake() { return stack_.SetDevicePower(PowerDeviceD0); }

    // Opens a file at the top of the stack in `process` (null: the system process).
    std::unique_ptr<ksim::SimWdmFile> Open(ksim::SimProcess* process, const std::u16string& name,
                                           NTSTATUS* status = nullptr);

private:
    AvStreamStack() = default;
    ksim::SimDeviceStack stack_;
    std::unique_ptr<FrameworkBridge> bridge_;
    std::unique_ptr<LowerDeviceDouble> double_;
};

} // namespace simm
