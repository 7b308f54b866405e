// The operating system's side of the simulated framework: loading a driver, the PnP
// sequence of its devices, file handles, and I/O requests sent to them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kplat/Kmdf.h"
#include "ksim/Process.h"
#include "ksim/UsbDevice.h"

namespace ksim {

namespace detail {
struct FxDriver;
struct FxDevice;
struct FxFile;
struct FxRequest;
} // namespace detail

// What the system buffer of a buffered request holds beyond the caller's input.
constexpr uint8_t kUnwrittenPoison = 0xCD;

struct IoResult {
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = 0;
    std::vector<uint8_t> output; // the first `information` bytes the driver returned
};

// An I/O request the system has sent and not necessarily seen completed.
class PendingIo {
public:
    explicit PendingIo(std::shared_ptr<detail::FxRequest> request);
    ~PendingIo();
    // Waits (a simulated wait) for completion; timeout in 100 ns units, relative; < 0: none.
    bool Wait(int64_t timeout = -1);
    bool Done() const;
    IoResult Result() const; // valid once Done()
    // Cancels the request (the I/O manager's cancel): queued requests complete with
    // STATUS_CANCELLED, cancelable driver-owned ones get their cancel routine.
    void Cancel();
    detail::FxRequest& Request() { return *request_; }

private:
    std::shared_ptr<detail::FxRequest> request_;
};

class SimFile {
public:
    ~SimFile();
    bool IsOpen() const;
    // Sends a device I/O control request in the calling thread's process; returns once it
    // is queued or presented (the driver may complete it right away).
    // irp: the IRP the request is made from (WdfRequestWdmGetIrp), when one carried it.
    std::shared_ptr<PendingIo> SendDeviceIoControl(ULONG code, const void* input,
                                                   size_t inputLength, size_t outputLength,
                                                   bool internal = false, PIRP irp = nullptr);
    // Cleanup, then close once no request of the file is outstanding.
    NTSTATUS Close();
    size_t OutstandingRequests() const;
    // The framework file object the driver sees for this handle.
    WDFFILEOBJECT Handle() const;
    detail::FxFile& Fx() { return *file_; }

private:
    friend class SimDeviceNode;
    friend class SimFramework;
    explicit SimFile(std::shared_ptr<detail::FxFile> file);
    std::shared_ptr<detail::FxFile> file_;
};

// A request the driver sent to its device's lower target, as the lower driver sees it.
class SimSentIo {
public:
    explicit SimSentIo(std::shared_ptr<detail::FxRequest> request);
    ~SimSentIo();
    ULONG Code() const;
    // True once the request is no longer with the lower driver (completed or cancelled).
    bool Finished() const;
    // The lower driver completes it; nothing happens when it is finished already.
    void Complete(NTSTATUS status, ULONG_PTR information = 0);

private:
    std::shared_ptr<detail::FxRequest> request_;
};

// Where the surprise-removal callback comes in the removal: the framework does not order
// it against the power-down callbacks.
enum class SurpriseRemovalOrder { BeforePowerDown, AfterD0Exit };

class SimDeviceNode {
public:
    ~SimDeviceNode();
    NTSTATUS Start();
    // Removal: power-managed queues purged (EvtIoStop with the purge flag for what the
    // driver owns from them), D0 exit, the other queues purged, handles closed, release
    // hardware, self-managed I/O cleanup, deletion. A surprise removal calls the
    // surprise-removal callback first and closes the handles last.
    void Remove(bool surprise);
    void SurpriseRemove(SurpriseRemovalOrder order);
    // D0 to D3 and back with the device staying: power-managed queues stop (EvtIoStop with
    // the suspend flag; the power-down waits for each request the driver owns from them to
    // be completed, requeued or acknowledged), then D0 exit; on resume D0 entry, EvtIoResume
    // for acknowledged requests, and held requests are presented.
    NTSTATUS Sleep();
    NTSTATUS Resume();
    // A PnP stop (resource rebalance): power-managed queues stop as for a sleep (requests
    // the driver owns from them get EvtIoStop with the suspend flag; new ones are held),
    // D0 exit to D3 final, release hardware. The next Start prepares the hardware again,
    // enters D0, resumes the queues and presents what they held.
    NTSTATUS Stop();
    bool IsStopped() const;
    bool IsInD0() const;
    bool IsStarted() const;
    bool IsRemoved() const;
    // Opens a file by interface class and the name below the device; the calling thread's
    // process is the opener.
    std::shared_ptr<SimFile> Open(const GUID& interfaceClass, const std::u16string& fileName,
                                  NTSTATUS* status);
    // An internal device I/O control request from the system (an upper driver).
    std::shared_ptr<PendingIo> SendInternalDeviceControl(ULONG code, const void* input,
                                                         size_t inputLength, size_t outputLength,
                                                         std::function<void(const IoResult&)> done,
                                                         PIRP irp = nullptr);
    WDFDEVICE Handle() const;
    // What the lower driver does with requests sent to WdfDeviceGetIoTarget's target
    // (default: completes each at once with STATUS_NOT_SUPPORTED). A cancel of a sent
    // request completes it with STATUS_CANCELLED at once.
    void SetLowerDriver(std::function<void(std::shared_ptr<SimSentIo>)> lowerDriver);
    // The device interfaces the driver registered: class and reference string.
    std::vector<std::pair<GUID, std::u16string>> Interfaces() const;
    detail::FxDevice& Fx() { return *device_; }

private:
    friend class SimDriverHost;
    explicit SimDeviceNode(std::shared_ptr<detail::FxDevice> device);
    void RemoveDevice(bool surprise, SurpriseRemovalOrder order);
    std::shared_ptr<detail::FxDevice> device_;
};

class SimDriverHost {
public:
    SimDriverHost();
    ~SimDriverHost();
    // Calls DriverEntry; when it fails, the driver's objects are deleted and what it left
    // behind is reported as at an unload.
    NTSTATUS Load(PDRIVER_INITIALIZE driverEntry, const std::u16string& serviceName);
    // EvtDriverUnload, deletion of the driver's objects, and the leak checks.
    void Unload();
    bool IsLoaded() const;
    std::shared_ptr<SimDeviceNode> AddDevice(std::shared_ptr<SimUsbDevice> usb, NTSTATUS* status);
    WDFDRIVER Handle() const;
    const std::u16string& ServiceName() const { return serviceName_; }

private:
    // What the driver left behind since Load (after an unload or a failed DriverEntry).
    void CheckLeaks(const char* when);
    std::shared_ptr<detail::FxDriver> driver_;
    std::u16string serviceName_;
    DRIVER_OBJECT driverObject_{};
    size_t poolBaseline_ = 0;
    size_t mdlBaseline_ = 0;
    size_t objectBaseline_ = 0;
    size_t requestBaseline_ = 0;
};

// Framework objects alive, by kind, for leak checks.
class SimFramework {
public:
    // Raised presentation: requests from a queue without a passive execution-level
    // constraint are presented at DISPATCH_LEVEL, and every queue callback runs outside the
    // requestor's process, as on an arbitrary thread. Off by default.
    static void SetRaisedPresentation(bool on);
    static bool RaisedPresentation();
    static size_t LiveObjects();
    static size_t LiveRequests();
    // The end of a process: its pending requests are cancelled, then its open handles
    // are cleaned up and closed.
    static void EndProcess(SimProcess& process);
};

} // namespace ksim
