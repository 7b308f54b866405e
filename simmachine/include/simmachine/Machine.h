// The simulated machine: the harness that plays the operating system for a driver.
//
//   simm::Machine machine;                        // manual simulated clock
//   machine.LoadDriver(DriverEntry);
//   auto device = machine.PlugIn(simm::VirtualUsbDevice::ForProduct(0xA361));
//   ksim::SimProcess host("host");
//   auto handle = device->Open(host, DeviceInterfaceGuid, u"ConduixDevice");
//   simm::IoResult r = handle->DeviceIoControl(0x80002004, {}, 156);
//   handle->Close();
//   device->Remove();
//   machine.UnloadDriver();                       // leak checks
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kplat/Kmdf.h"
#include "ksim/Clock.h"
#include "ksim/FrameworkHost.h"
#include "ksim/Process.h"
#include "ksim/Registry.h"
#include "simmachine/VirtualUsbDevice.h"

namespace simm {

using ksim::IoResult;
using ksim::PendingIo;

class Machine;

// An open handle of a simulated process on a device.
class Handle {
public:
    ~Handle(); // closes when still open
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // Synchronous device I/O control (buffered: input copied in, output copied back).
    // A request still pending after 10 simulated minutes is reported (RequestLeak) and
    // cancelled; the result is then STATUS_PENDING if even the cancel does not end it.
    IoResult DeviceIoControl(ULONG code, const std::vector<uint8_t>& input, size_t outputLength);
    IoResult DeviceIoControl(ULONG code, const void* input, size_t inputLength,
                             size_t outputLength);
    // Asynchronous: returns at once; Wait/Cancel on the result.
    std::shared_ptr<PendingIo> DeviceIoControlAsync(ULONG code, const std::vector<uint8_t>& input,
                                                    size_t outputLength);
    // Cleanup (in the opening process), then close once the handle's requests are done.
    NTSTATUS Close();
    bool IsOpen() const;
    ksim::SimProcess& Process() const { return *process_; }
    ksim::SimFile& File() { return *file_; }

private:
    friend class Device;
    Handle(ksim::SimProcess& process, std::shared_ptr<ksim::SimFile> file);
    ksim::SimProcess* process_;
    std::shared_ptr<ksim::SimFile> file_;
};

// A device the machine added to the loaded driver.
class Device {
public:
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Prepare hardware, then D0 entry.
    NTSTATUS Start();
    // Orderly removal: power-managed queues purged (EvtIoStop with the purge flag for what
    // the driver owns from them), D0 exit (to D3 final), the other queues purged, the
    // remaining handles closed, release hardware, device cleanup. Pending requests are
    // cancelled or completed.
    void Remove();
    // Surprise removal, then the same sequence as Remove; the surprise-removal callback
    // comes before the power-down or after D0 exit (the framework does not order them).
    void SurpriseRemove(ksim::SurpriseRemovalOrder order = ksim::SurpriseRemovalOrder::BeforePowerDown);
    // The system sleeps and wakes: D0 exit to D3 with the device staying, then D0 entry.
    NTSTATUS Sleep();
    NTSTATUS Resume();
    // A PnP stop (rebalance): queues stopped, D0 exit to D3 final, release hardware; the
    // next Start restarts it.
    NTSTATUS Stop();
    bool IsStarted() const;

    // Opens "\" + referenceString + extraPath on the device interface of that class.
    // Null when the interface does not exist or the create fails (status in *status).
    std::unique_ptr<Handle> Open(ksim::SimProcess& process, const GUID& interfaceClass,
                                 const std::u16string& referenceString,
                                 const std::u16string& extraPath = u"",
                                 NTSTATUS* status = nullptr);

    // Internal device I/O control as an upper driver sends it (from the system process).
    // Synchronous with a time-out (simulated 100 ns units, relative): on expiry the request
    // is cancelled and the result is STATUS_IO_TIMEOUT once it has completed.
    IoResult InternalDeviceControl(ULONG code, const std::vector<uint8_t>& input,
                                   size_t outputLength, int64_t timeout);
    // Asynchronous with a completion callback (called on the completing thread).
    std::shared_ptr<PendingIo> InternalDeviceControlAsync(
        ULONG code, const std::vector<uint8_t>& input, size_t outputLength,
        std::function<void(const IoResult&)> onComplete = nullptr);

    ksim::SimDeviceNode& Node() { return *node_; }
    VirtualUsbDevice& Usb() { return *usb_; }

private:
    friend class Machine;
    Device(std::shared_ptr<ksim::SimDeviceNode> node, std::shared_ptr<VirtualUsbDevice> usb);
    std::shared_ptr<ksim::SimDeviceNode> node_;
    std::shared_ptr<VirtualUsbDevice> usb_;
};

class Machine {
public:
    explicit Machine(ksim::SimClockMode mode = ksim::SimClockMode::Manual, double scale = 1.0);
    ~Machine(); // removes devices and unloads the driver if the test did not
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Calls the driver's entry point with a driver object and its registry path
    // "\Registry\Machine\System\CurrentControlSet\Services\<serviceName>".
    NTSTATUS LoadDriver(PDRIVER_INITIALIZE driverEntry,
                        const std::u16string& serviceName = u"Kelmor2_5");
    // EvtDriverUnload, deletion of the driver object, then the leak checks (pool, MDLs,
    // requests, framework objects, system threads) against what existed before the load.
    void UnloadDriver();
    bool DriverLoaded() const;

    // EvtDriverDeviceAdd for the virtual device; null when the add failed (*status).
    std::unique_ptr<Device> AddDevice(std::shared_ptr<VirtualUsbDevice> usb,
                                      NTSTATUS* status = nullptr);
    // Add and start; null when either fails (*status).
    std::unique_ptr<Device> PlugIn(std::shared_ptr<VirtualUsbDevice> usb,
                                   NTSTATUS* status = nullptr);

    // The end of a simulated process: its pending requests are cancelled, then its handles
    // are cleaned up and closed.
    void EndProcess(ksim::SimProcess& process);

    // The registry: survives driver loads within this machine.
    ksim::SimRegistry& Registry() { return registry_; }
    ksim::SimDriverHost& Driver() { return *driver_; }

private:
    ksim::SimClockScope clock_;
    ksim::SimRegistry registry_;
    std::unique_ptr<ksim::SimDriverHost> driver_;
};

} // namespace simm
