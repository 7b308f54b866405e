// The concrete framework objects of the simulation.
#pragma once

#include <atomic>
#include <set>

#include "FxObjects.h"
#include "ksim/FrameworkHost.h"
#include "ksim/UsbDevice.h"

struct WDFDEVICE_INIT {
    std::weak_ptr<ksim::detail::FxDriver> driver;
    std::shared_ptr<ksim::SimUsbDevice> usb;
    WDF_PNPPOWER_EVENT_CALLBACKS pnp{};
    bool hasRequestAttributes = false;
    WDF_OBJECT_ATTRIBUTES requestAttributes{};
    WDF_FILEOBJECT_CONFIG fileConfig{};
    bool hasFileAttributes = false;
    WDF_OBJECT_ATTRIBUTES fileAttributes{};
    WDF_DEVICE_IO_TYPE ioType = WdfDeviceIoBuffered;
    DEVICE_TYPE deviceType = FILE_DEVICE_UNKNOWN;
    bool exclusive = false;
    PFN_WDF_IO_IN_CALLER_CONTEXT inCallerContext = nullptr;
    bool powerPolicyOwner = true;
    bool consumed = false;
};

namespace ksim::detail {

struct FxQueue;
struct FxFile;
struct FxIoTarget;

struct FxDriver : FxObject {
    FxDriver() : FxObject(FxType::Driver) { deleteByDriverAllowed = false; }
    WDF_DRIVER_CONFIG config{};
    PDRIVER_OBJECT driverObject = nullptr;
    std::u16string serviceName;
    std::u16string registryPath;
};

enum class PnpState { Added, Started, Stopped, Removed }; // Stopped: for a rebalance

struct FxDevice : FxObject {
    FxDevice() : FxObject(FxType::Device) { deleteByDriverAllowed = false; }
    std::weak_ptr<FxDriver> driver;
    WDFDEVICE_INIT init;
    std::shared_ptr<SimUsbDevice> usb;
    WDF_DEVICE_PNP_CAPABILITIES caps{};
    std::vector<std::pair<GUID, std::u16string>> interfaces; // under FxLock
    std::weak_ptr<FxQueue> defaultQueue;
    std::vector<std::weak_ptr<FxQueue>> queues; // under FxLock
    std::vector<std::weak_ptr<FxFile>> files;   // under FxLock
    std::shared_ptr<FxIoTarget> lowerTarget;
    std::function<void(const std::shared_ptr<FxRequest>&)> lowerHandler; // under FxLock
    PnpState pnp = PnpState::Added; // under FxLock
    bool inD0 = false;              // under FxLock
    bool hardwarePrepared = false;
    // Power policy the owner assigned, under FxLock.
    bool idleSettingsAssigned = false;
    bool wakeSettingsAssigned = false;
    ULONG idleTimeoutMs = 0;
    DEVICE_OBJECT wdm{};
};

struct FxQueue : FxObject {
    FxQueue() : FxObject(FxType::Queue) {}
    void OnDelete() override;
    std::weak_ptr<FxDevice> device;
    WDF_IO_QUEUE_CONFIG config{};
    bool powerManaged = true;
    std::deque<std::shared_ptr<struct FxRequest>> pending; // under FxLock
    bool stopping = false; // under FxLock: the device is leaving D0 (EvtIoStop phase)
    // Requests presented to or retrieved by the driver and not yet completed or forwarded.
    std::set<struct FxRequest*> owned; // under FxLock
    int presented = 0;                 // owned.size()
    void Own(struct FxRequest* r) {
        owned.insert(r);
        presented = static_cast<int>(owned.size());
    }
    void Disown(struct FxRequest* r) {
        owned.erase(r);
        presented = static_cast<int>(owned.size());
    }
};

enum class RequestState { Created, Queued, Presented, Sent, Completed };

struct FxRequest : FxObject {
    FxRequest() : FxObject(FxType::Request) {}
    WDF_REQUEST_TYPE kind = WdfRequestTypeOther;
    ULONG code = 0;
    size_t inputLength = 0;
    size_t outputLength = 0;
    std::vector<uint8_t> input;  // the system buffer (buffered I/O: also the output)
    std::vector<uint8_t> output; // direct and neither methods only
    bool buffered = true;
    std::weak_ptr<FxFile> file;
    std::weak_ptr<FxDevice> device;
    uint32_t requestorPid = kSystemProcessId;
    KPROCESSOR_MODE requestorMode = KernelMode;
    // The IRP the request was made from, or the framework's own for it (ownsIrp: freed with
    // the request). Set once (FxLock).
    PIRP irp = nullptr;
    bool ownsIrp = false;
    ~FxRequest() override;

    // Under FxLock.
    RequestState state = RequestState::Created;
    std::weak_ptr<FxQueue> queue; // queue holding it, or that presented it
    bool cancelable = false;
    bool cancelled = false;
    bool cancelRoutineCalled = false;
    PFN_WDF_REQUEST_CANCEL cancelRoutine = nullptr;
    // The current power-down told the driver (EvtIoStop) / the driver acknowledged.
    bool stopNotified = false;
    bool stopAcknowledged = false;
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = 0;

    // System requests: what the sender sees. `done` is under the dispatcher lock.
    bool systemRequest = false;
    bool done = false;
    IoResult result;
    std::function<void(const IoResult&)> onComplete;

    // Requests the driver creates.
    bool driverCreated = false;
    PFN_WDF_REQUEST_COMPLETION_ROUTINE completionRoutine = nullptr;
    WDFCONTEXT completionContext = nullptr;
    std::weak_ptr<FxIoTarget> target;
    WDFMEMORY formattedInput = nullptr;
    WDFMEMORY formattedOutput = nullptr;
    WDFMEMORY_OFFSET inputOffset{};
    WDFMEMORY_OFFSET outputOffset{};
    WDF_REQUEST_COMPLETION_PARAMS completionParams{};
    std::shared_ptr<FxRequest> forwarded; // the system request that carries it to a lower device
    // Sent with WDF_REQUEST_SEND_OPTION_IGNORE_TARGET_STATE or _SEND_AND_FORGET: a stop
    // neither cancels nor waits for it.
    bool ignoresTargetState = false; // under FxLock
    // Simulated time at which an asynchronous send with a time-out is cancelled and
    // completes with STATUS_IO_TIMEOUT; -1 without one. Set by WdfRequestSend (FxLock).
    int64_t sendDeadline = -1;

    // USB requests: what the pipe or the USB device formatted, and what the completion
    // parameters point to.
    std::shared_ptr<struct FxUsbTransfer> usbTransfer;
    WDF_USB_REQUEST_COMPLETION_PARAMS usbCompletion{};
};

struct FxFile : FxObject {
    FxFile() : FxObject(FxType::File) { deleteByDriverAllowed = false; }
    std::weak_ptr<FxDevice> device;
    // The name, exactly Length bytes with no terminator, as the system gives it.
    std::unique_ptr<WCHAR[]> name;
    UNICODE_STRING nameString{};
    SimProcess* process = nullptr;
    uint32_t processId = kSystemProcessId;
    bool open = false;           // under FxLock
    bool cleanedUp = false;      // under FxLock
    int outstanding = 0;         // under the dispatcher lock
    struct _FILE_OBJECT* wdm = nullptr;
};

struct FxMemory : FxObject {
    FxMemory() : FxObject(FxType::Memory) {}
    ~FxMemory() override;
    void* buffer = nullptr;
    size_t size = 0;
    bool owned = false;
};

struct FxKey : FxObject {
    FxKey() : FxObject(FxType::Key) {}
    std::u16string path;
    ACCESS_MASK access = 0;
};

struct FxUsbDevice : FxObject {
    FxUsbDevice() : FxObject(FxType::UsbDevice) {}
    std::shared_ptr<SimUsbDevice> usb;
    USB_DEVICE_DESCRIPTOR deviceDescriptor{};
    std::vector<uint8_t> configuration;
    ULONG traits = 0;
    std::shared_ptr<FxIoTarget> target;
    std::vector<std::shared_ptr<struct FxUsbInterface>> interfaces; // by index; fixed at creation
    bool configured = false;                                       // under FxLock
};

enum class TargetState { Started, Stopped, Purged, Closed };

struct FxIoTarget : FxObject {
    FxIoTarget() : FxObject(FxType::IoTarget) { deleteByDriverAllowed = false; }
    void OnDelete() override;
    // Takes a sent request; completes it (now or later) with CompleteSentRequest.
    std::function<void(const std::shared_ptr<FxRequest>&)> handler;
    TargetState state = TargetState::Started; // under FxLock
    // Sent while the target was stopped: handed to the handler at the next start.
    std::deque<std::shared_ptr<FxRequest>> waiting; // under FxLock
    // Handed to the handler and not yet completed (both counted for stop and purge).
    std::set<FxRequest*> inFlight; // under FxLock
    // Cancels a request sent to it (null: the request completes with STATUS_CANCELLED).
    std::function<void(const std::shared_ptr<FxRequest>&)> cancel;
    // Called with no lock held after a start, and after its deletion has drained it.
    std::function<void()> onStart;
    std::function<void()> onClose;
};

// Completion of a system request (or a driver-created one by its target).
void CompleteRequest(const std::shared_ptr<FxRequest>& request, NTSTATUS status,
                     ULONG_PTR information, const char* function);
void CompleteSentRequest(const std::shared_ptr<FxRequest>& request, NTSTATUS status,
                         ULONG_PTR information);
// Hands a request to a queue: queued, or presented to the driver on this thread.
void QueueRequest(const std::shared_ptr<FxQueue>& queue, const std::shared_ptr<FxRequest>& request);
// Presents requests that a power-managed or sequential queue held back.
void DispatchHeld(const std::shared_ptr<FxQueue>& queue);
// Runs a callback of the queue where the framework would: at DISPATCH_LEVEL outside the
// requestor's process when raised presentation is on and the queue has no passive
// constraint; on a worker thread when the queue is passive-only and the caller is not.
void RunQueueCallback(const FxQueue& queue, const std::function<void()>& callback);
// Whether the queue's callbacks are constrained to PASSIVE_LEVEL (its own attributes or
// those of its device or driver).
bool IsPassiveOnly(const FxQueue& queue);
// Stops the device's power-managed queues before it leaves D0 (purge: it is being
// removed); returns once every request the driver owns from them is completed, requeued or
// acknowledged.
void StopPowerManagedQueues(FxDevice& device, bool purge);
// Back in D0: EvtIoResume for the acknowledged requests, then held requests presented.
void ResumeQueues(FxDevice& device);
std::vector<std::shared_ptr<FxQueue>> QueuesOf(FxDevice& device);
// The system's cancel of a request.
void CancelRequest(const std::shared_ptr<FxRequest>& request);
// Ends a cancelled request taken off its queue (now owned by the driver through the queue):
// the queue's canceled-on-queue callback, else completion with STATUS_CANCELLED.
void FinishCancelOnQueue(const std::shared_ptr<FxQueue>& queue,
                         const std::shared_ptr<FxRequest>& request);
// Cancels what the queue holds and the driver's cancelable requests from it; waits for
// the rest (up to a simulated minute, then reports).
void PurgeQueue(const std::shared_ptr<FxQueue>& queue, const char* why);
// A new system request; it counts as outstanding on its file.
std::shared_ptr<FxRequest> NewSystemRequest(const std::shared_ptr<FxDevice>& device,
                                            const std::shared_ptr<FxFile>& file,
                                            WDF_REQUEST_TYPE kind, ULONG code, const void* input,
                                            size_t inputLength, size_t outputLength,
                                            PIRP irp = nullptr);
// Routes a system I/O request through the device's in-caller-context callback and queues.
void SubmitIo(const std::shared_ptr<FxDevice>& device, const std::shared_ptr<FxRequest>& request);
// Waits (simulated) until the system request is done; false on time-out.
bool WaitRequestDone(FxRequest& request, int64_t deadline);

std::shared_ptr<FxDriver> CurrentDriver();

} // namespace ksim::detail
