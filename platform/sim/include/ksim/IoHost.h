// The operating system's side of the simulated I/O manager: loading WDM drivers, device
// stacks with their PnP and power IRPs, and file handles opened at the top of a stack.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kplat/Wdm.h"
#include "ksim/FrameworkHost.h"
#include "ksim/Process.h"

namespace ksim {

// Helpers for the simulation's own drivers (class drivers, buses, test peers).
// Completes the IRP with status and information; returns status.
NTSTATUS SimCompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);
// Passes the IRP to lower and waits until it completed there; the IRP is the caller's again.
NTSTATUS SimForwardIrpAndWait(PDEVICE_OBJECT lower, PIRP irp);

// A WDM driver loaded by the simulated system.
class SimWdmDriver {
public:
    SimWdmDriver();
    ~SimWdmDriver(); // unloads when still loaded
    SimWdmDriver(const SimWdmDriver&) = delete;
    SimWdmDriver& operator=(const SimWdmDriver&) = delete;

    // Calls DriverEntry with "\Registry\Machine\System\CurrentControlSet\Services\<name>".
    // Pool blocks with `poolTag` count as the driver's for the leak check at unload.
    NTSTATUS Load(PDRIVER_INITIALIZE entry, const std::u16string& serviceName, ULONG poolTag);
    // DriverUnload, then the checks: device objects, IRPs alive and the driver's pool blocks.
    void Unload();
    bool IsLoaded() const { return loaded_; }
    PDRIVER_OBJECT Object() { return &object_; }

private:
    DRIVER_OBJECT object_{};
    DRIVER_EXTENSION extension_{};
    std::u16string serviceName_;
    std::u16string registryPath_;
    UNICODE_STRING registryString_{};
    ULONG poolTag_ = 0;
    size_t poolBaseline_ = 0;
    bool loaded_ = false;
};

// An IRP the system sent; completes once it unwound to the top of the stack.
class SimIrp {
public:
    ~SimIrp();
    // A simulated wait; timeout in 100 ns units, relative; < 0: none.
    bool Wait(int64_t timeout = -1);
    bool Done() const;
    IoResult Result() const; // valid once Done()
    // IoCancelIrp, while the IRP is still out.
    bool Cancel();

private:
    friend class SimDeviceStack;
    friend class SimWdmFile;
    struct State;
    explicit SimIrp(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

class SimDeviceStack;

// A file object opened on a device stack.
class SimWdmFile {
public:
    ~SimWdmFile(); // cleanup and close when still open
    SimWdmFile(const SimWdmFile&) = delete;
    SimWdmFile& operator=(const SimWdmFile&) = delete;

    // Device I/O control, buffered; waits for completion.
    IoResult DeviceIoControl(ULONG code, const std::vector<uint8_t>& input, size_t outputLength,
                             bool internal = false);
    std::shared_ptr<SimIrp> DeviceIoControlAsync(ULONG code, const std::vector<uint8_t>& input,
                                                 size_t outputLength, bool internal = false);
    // METHOD_NEITHER: the input at Type3InputBuffer, `output` as the user buffer (read and
    // written in place); waits for completion.
    IoResult DeviceIoControlNeither(ULONG code, const std::vector<uint8_t>& input,
                                    std::vector<uint8_t>& output);
    // IRP_MJ_CLEANUP, then IRP_MJ_CLOSE; the status of the close.
    NTSTATUS Close();
    bool IsOpen() const { return open_; }
    PFILE_OBJECT Object() { return file_.get(); }

private:
    friend class SimDeviceStack;
    SimWdmFile(SimDeviceStack& stack, SimProcess* process);
    SimDeviceStack& stack_;
    SimProcess* process_;
    std::unique_ptr<FILE_OBJECT> file_;
    std::u16string name_;
    bool open_ = false;
};

// A device stack on a physical device object of the simulated bus.
class SimDeviceStack {
public:
    SimDeviceStack();
    ~SimDeviceStack();
    SimDeviceStack(const SimDeviceStack&) = delete;
    SimDeviceStack& operator=(const SimDeviceStack&) = delete;

    PDEVICE_OBJECT Pdo() { return pdo_; }
    PDEVICE_OBJECT Top();
    // The driver's AddDevice for this stack's PDO.
    NTSTATUS AddDevice(SimWdmDriver& driver);

    // A PnP or power IRP sent to the top of the stack and waited for.
    NTSTATUS SendPnp(UCHAR minor);
    NTSTATUS Start() { return SendPnp(IRP_MN_START_DEVICE); }
    NTSTATUS QueryStop() { return SendPnp(IRP_MN_QUERY_STOP_DEVICE); }
    NTSTATUS Stop() { return SendPnp(IRP_MN_STOP_DEVICE); }
    NTSTATUS SurpriseRemove() { return SendPnp(IRP_MN_SURPRISE_REMOVAL); }
    NTSTATUS Remove();
    NTSTATUS QueryDevicePower(DEVICE_POWER_STATE state);
    NTSTATUS SetDevicePower(DEVICE_POWER_STATE state);
    bool IsRemoved() const { return removed_; }

    // Opens fileName ("\name...") at the top of the stack in `process` (null: the caller's).
    std::unique_ptr<SimWdmFile> Open(const std::u16string& fileName, NTSTATUS* status,
                                     SimProcess* process = nullptr);
    // Opens fileName relative to an open file (a pin below its filter).
    std::unique_ptr<SimWdmFile> OpenRelative(SimWdmFile& related, const std::u16string& fileName,
                                             NTSTATUS* status);
    // Sends a prepared IRP's first location to the top; `setup` fills it.
    std::shared_ptr<SimIrp> Send(PFILE_OBJECT file, SimProcess* process, const std::vector<uint8_t>& input,
                                 size_t outputLength, std::function<void(PIO_STACK_LOCATION)> setup,
                                 PVOID userBuffer = nullptr);

private:
    NTSTATUS SendDevicePower(UCHAR minor, DEVICE_POWER_STATE state);
    PDEVICE_OBJECT pdo_ = nullptr;
    DEVICE_POWER_STATE power_ = PowerDeviceD0;
    bool removed_ = false;
};

class SimIoManager {
public:
    static size_t LiveIrps();
    static size_t LiveDeviceObjects();
    // The version RtlGetVersion reports from now on.
    static void SetOsVersion(ULONG major, ULONG minor, ULONG build);
};

} // namespace ksim
