// Framework requests: buffers, completion, cancellation, and the sender's view.
#include "FxTypes.h"
#include "IoManagerInternal.h"
#include "ksim/Faults.h"

using namespace ksim;
using namespace ksim::detail;

namespace ksim::detail {

std::shared_ptr<FxRequest> NewSystemRequest(const std::shared_ptr<FxDevice>& device,
                                            const std::shared_ptr<FxFile>& file,
                                            WDF_REQUEST_TYPE kind, ULONG code, const void* input,
                                            size_t inputLength, size_t outputLength,
                                            PIRP irp) {
    auto request = std::make_shared<FxRequest>();
    request->irp = irp;
    request->systemRequest = true;
    request->deleteByDriverAllowed = false;
    request->kind = kind;
    request->code = code;
    request->device = device;
    request->file = file;
    request->inputLength = inputLength;
    request->outputLength = outputLength;
    request->requestorPid = SimProcess::CurrentId();
    request->requestorMode = file && kind != WdfRequestTypeDeviceControlInternal ? UserMode
                                                                                 : KernelMode;
    ULONG method = code & 3;
    bool ioctl = kind == WdfRequestTypeDeviceControl || kind == WdfRequestTypeDeviceControlInternal;
    request->buffered = !ioctl || method == 0;
    // The system buffer beyond what the caller wrote holds whatever the pool held before:
    // a poison pattern here, so that a reply longer than what the driver wrote shows it.
    if (request->buffered) {
        request->input.assign(std::max(inputLength, outputLength), kUnwrittenPoison);
    } else {
        request->input.assign(inputLength, kUnwrittenPoison);
        request->output.assign(outputLength, kUnwrittenPoison);
    }
    if (inputLength && input)
        memcpy(request->input.data(), input, inputLength);
    PWDF_OBJECT_ATTRIBUTES attributes =
        device->init.hasRequestAttributes ? &device->init.requestAttributes : nullptr;
    FxRegister(request, attributes, nullptr, "request");
    if (file) {
        std::lock_guard<std::mutex> lock(Sched().mutex);
        ++file->outstanding;
    }
    return request;
}

// Sleeps on the scheduler until the request is done. A negative deadline means no limit. The loop
// tests done before the deadline, so a request that finished exactly at the deadline still counts
// as done, and it tests again after each wake because a notification may concern some other
// request.
bool WaitRequestDone(FxRequest& request, int64_t deadline) {
    Scheduler& s = Sched();
    std::unique_lock<std::mutex> lock(s.mutex);
    while (!request.done) {
        if (deadline >= 0 && s.NowLocked() >= deadline)
            return false;
        s.BlockLocked(lock, deadline);
    }
    return true;
}

namespace {

// Ends a system request: result to the sender, the object deleted.
void FinishSystemRequest(const std::shared_ptr<FxRequest>& request) {
    IoResult result;
    result.status = request->status;
    result.information = request->information;
    const std::vector<uint8_t>& out = request->buffered ? request->input : request->output;
    // Information is whatever the driver reported, so the copy is capped at the sender's buffer: a
    // read completed with 64 bytes for a 16-byte buffer yields 16. CompleteRequest trims only
    // successful buffered device controls, which leaves this cap to cover the other cases.
    size_t n = std::min<size_t>(request->information, request->outputLength);
    // Other kinds, such as writes, send no data back, so their output stays empty. The copy has to
    // be made before the buffers are released below.
    if (request->kind == WdfRequestTypeDeviceControl ||
        request->kind == WdfRequestTypeDeviceControlInternal || request->kind == WdfRequestTypeRead)
        result.output.assign(out.begin(), out.begin() + static_cast<long>(n));
    // The system buffer is gone once the request is completed, as on the real system:
    // a driver that touches it afterwards uses freed memory.
    std::vector<uint8_t>().swap(request->input);
    std::vector<uint8_t>().swap(request->output);
    // The caller's shared pointer keeps the object alive past its deletion as a framework object.
    // Recording the handle lets the completion calls recognise a second completion, which a lookup
    // of a deleted object could not tell from a bad handle.
    FxDelete(*request);
    FxMarkCompletedRequest(request->handle);
    std::shared_ptr<FxFile> file = request->file.lock();
    std::function<void(const IoResult&)> onComplete;
    {
        std::lock_guard<std::mutex> lock(Sched().mutex);
        // Result and done are set under one lock, so a waiter that sees done also sees the full
        // result.
        request->result = result;
        request->done = true;
        if (file)
            --file->outstanding;
        // The callback is moved out to run after the lock is released; the mutex is not recursive,
        // and a callback that asked PendingIo for its result would otherwise deadlock.
        onComplete = std::move(request->onComplete);
        Sched().NotifyLocked();
    }
    if (onComplete)
        onComplete(result);
}

} // namespace

// Moves a presented request to Completed under FxLock, then delivers the result with the lock
// released. Presented is the only state that passes; in the others the call is reported and the
// request is left as it was, so a stray completion cannot disturb a request that a queue or a
// target still holds.
void CompleteRequest(const std::shared_ptr<FxRequest>& request, NTSTATUS status,
                     ULONG_PTR information, const char* function) {
    CheckIrqlAtMost(DISPATCH_LEVEL, function);
    std::shared_ptr<FxQueue> queue;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        switch (request->state) {
        case RequestState::Presented:
            break;
        case RequestState::Completed:
            SimVerifier::Report(SimCheck::RequestCompletedTwice,
                                Format("%s: request %p is already completed", function,
                                       request->Handle()));
            return;
        case RequestState::Queued:
            SimVerifier::Report(SimCheck::RequestNotOwned,
                                Format("%s: request %p is in a queue, not owned by the driver",
                                       function, request->Handle()));
            return;
        case RequestState::Sent:
        case RequestState::Created:
            SimVerifier::Report(SimCheck::RequestNotOwned,
                                Format("%s: request %p is not owned by the driver (%s)", function,
                                       request->Handle(),
                                       request->driverCreated ? "created by the driver"
                                                              : "not yet presented"));
            return;
        }
        // A successful buffered device control may not claim more than the output buffer holds.
        // Reporting 20 bytes for a buffer of 16 raises BadInformation, and the count goes on as
        // 16. Failed requests skip this check, since information need not be a byte count there.
        if (request->systemRequest && request->buffered &&
            (request->kind == WdfRequestTypeDeviceControl ||
             request->kind == WdfRequestTypeDeviceControlInternal) &&
            NT_SUCCESS(status) && information > request->outputLength) {
            SimVerifier::Report(SimCheck::BadInformation,
                                Format("%s: %zu bytes returned for an output buffer of %zu",
                                       function, static_cast<size_t>(information),
                                       request->outputLength));
            information = request->outputLength;
        }
        // This is reported but does not stop the completion. A request whose cancel routine has
        // been called passes without a report, because completing it is then that routine's job.
        if (request->cancelable && !request->cancelRoutineCalled)
            SimVerifier::Report(SimCheck::RequestNotOwned,
                                Format("%s: request %p is still cancelable; unmark it first",
                                       function, request->Handle()));
        // The state changes inside the same locked section that tested it, so of two threads
        // completing the same request only one gets past the switch.
        request->state = RequestState::Completed;
        request->status = status;
        request->information = information;
        request->cancelable = false;
        // The strong reference is taken before the link is cleared, because the queue is still
        // needed once the lock is gone. Disown drops the raw pointer from the queue's owned set
        // before the request can be freed.
        queue = request->queue.lock();
        request->queue.reset();
        if (queue)
            queue->Disown(request.get());
    }
    // Runs outside FxLock, since it takes the scheduler mutex and calls the sender's callback,
    // which may issue or cancel other requests.
    FinishSystemRequest(request);
    if (queue) {
        Sched().mutex.lock();
        Sched().NotifyLocked();
        Sched().mutex.unlock();
        // A sequential queue holds back its next request while the driver owns one, so this
        // completion is what lets the next one through.
        if (queue->config.DispatchType == WdfIoQueueDispatchSequential)
            DispatchHeld(queue);
    }
}

void FinishCancelOnQueue(const std::shared_ptr<FxQueue>& queue,
                         const std::shared_ptr<FxRequest>& request) {
    PFN_WDF_IO_QUEUE_IO_CANCELED_ON_QUEUE onQueue =
        queue ? queue->config.EvtIoCanceledOnQueue : nullptr;
    // The callback receives a request the driver now owns and has to complete. Without a callback,
    // or once the queue is gone, the request is completed here with no bytes returned.
    if (onQueue)
        RunQueueCallback(*queue, [&] {
            onQueue(static_cast<WDFQUEUE>(queue->Handle()),
                    static_cast<WDFREQUEST>(request->Handle()));
        });
    else
        CompleteRequest(request, STATUS_CANCELLED, 0, "cancel");
}

// Decides under FxLock what the cancel means and acts after releasing it. A queued request is
// taken off its queue, and a presented one with a cancel routine has that routine called. In any
// other state only the cancelled flag is set, and the driver finds it through WdfRequestIsCanceled
// or when it next tries to mark the request cancelable.
void CancelRequest(const std::shared_ptr<FxRequest>& request) {
    enum { Nothing, FromQueue, Routine } action = Nothing;
    std::shared_ptr<FxQueue> queue;
    PFN_WDF_REQUEST_CANCEL routine = nullptr;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        // A completed request cannot be cancelled, and a repeated cancel does nothing, so the
        // driver is not called twice for the same request.
        if (request->state == RequestState::Completed || request->cancelled)
            return;
        request->cancelled = true;
        if (request->state == RequestState::Queued) {
            queue = request->queue.lock();
            if (queue) {
                auto& pending = queue->pending;
                // Removing it from pending keeps the queue from presenting a request that is being
                // cancelled.
                pending.erase(std::remove(pending.begin(), pending.end(), request), pending.end());
            }
            action = FromQueue;
        } else if (request->state == RequestState::Presented && request->cancelable &&
                   !request->cancelRoutineCalled) {
            // Both flags change before the routine runs. From here WdfRequestUnmarkCancelable
            // answers STATUS_CANCELLED, which tells a driver thread racing with the cancel to
            // leave the completion to the routine.
            request->cancelable = false;
            request->cancelRoutineCalled = true;
            routine = request->cancelRoutine;
            action = Routine;
        }
    }
    if (action == FromQueue) {
        {
            std::lock_guard<std::mutex> lock(FxLock());
            // The request is made to look presented and is entered in the queue's owned set,
            // because CompleteRequest refuses a queued request and whoever finishes it must pass
            // that check.
            request->state = RequestState::Presented;
            request->queue = queue;
            if (queue)
                queue->Own(request.get());
        }
        FinishCancelOnQueue(queue, request);
    } else if (action == Routine) {
        // Called without FxLock, as the routine will normally complete the request and
        // CompleteRequest takes that lock.
        routine(static_cast<WDFREQUEST>(request->Handle()));
    }
}

} // namespace ksim::detail

namespace {

std::shared_ptr<FxRequest> GetRequest(WDFREQUEST handle, const char* function) {
    return FxGet<FxRequest>(handle, FxType::Request, function);
}

// A system request belongs to the driver only while presented. One the driver created is its own
// in every state except Sent, when the target has it.
bool Owned(const FxRequest& r) {
    return r.state == RequestState::Presented || (r.driverCreated && r.state != RequestState::Sent);
}

// Shared by the input and output calls. The results are cleared first, so each failure leaves a
// null buffer and a zero length. The pointer returned leads into the request's own storage and is
// valid only until completion, which frees it.
NTSTATUS RetrieveBuffer(WDFREQUEST handle, size_t minimum, PVOID* buffer, size_t* length,
                        bool output, const char* function) {
    CheckIrqlAtMost(DISPATCH_LEVEL, function);
    if (buffer)
        *buffer = nullptr;
    if (length)
        *length = 0;
    auto request = GetRequest(handle, function);
    if (!request)
        return STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(FxLock());
    if (!Owned(*request)) {
        SimVerifier::Report(SimCheck::RequestNotOwned,
                            Format("%s: request %p is not owned by the driver", function, handle));
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The size is the length the sender gave, not that of the vector: with 4 bytes in and 16 out,
    // the shared buffer has 16 bytes but the input length is 4.
    size_t size = output ? request->outputLength : request->inputLength;
    // For a buffered request both directions give the same address, so writing the reply
    // overwrites the input. A driver must read what it needs first.
    std::vector<uint8_t>& bytes = output && !request->buffered ? request->output : request->input;
    // An empty buffer fails even when the minimum is 0, so success always comes with at least one
    // byte.
    if (size == 0 || size < minimum)
        return STATUS_BUFFER_TOO_SMALL;
    if (buffer)
        *buffer = bytes.data();
    if (length)
        *length = size;
    return STATUS_SUCCESS;
}

} // namespace

KPLAT_API VOID WdfRequestGetParameters(WDFREQUEST handle, PWDF_REQUEST_PARAMETERS parameters) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "WdfRequestGetParameters");
    auto request = GetRequest(handle, "WdfRequestGetParameters");
    // Initialised before the handle is judged, so a bad handle still leaves the caller a
    // well-formed structure.
    WDF_REQUEST_PARAMETERS_INIT(parameters);
    if (!request)
        return;
    parameters->Type = request->kind;
    if (request->kind == WdfRequestTypeDeviceControl ||
        request->kind == WdfRequestTypeDeviceControlInternal) {
        parameters->Parameters.DeviceIoControl.IoControlCode = request->code;
        parameters->Parameters.DeviceIoControl.InputBufferLength = request->inputLength;
        parameters->Parameters.DeviceIoControl.OutputBufferLength = request->outputLength;
    } else if (request->kind == WdfRequestTypeRead) {
        // A read fills the sender's output buffer and a write supplies its input, hence the
        // different length fields.
        parameters->Parameters.Read.Length = request->outputLength;
    } else if (request->kind == WdfRequestTypeWrite) {
        parameters->Parameters.Write.Length = request->inputLength;
    }
}

KPLAT_API NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST request, size_t minimum, PVOID* buffer,
                                                 size_t* length) {
    return RetrieveBuffer(request, minimum, buffer, length, false, "WdfRequestRetrieveInputBuffer");
}

KPLAT_API NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST request, size_t minimum,
                                                  PVOID* buffer, size_t* length) {
    return RetrieveBuffer(request, minimum, buffer, length, true, "WdfRequestRetrieveOutputBuffer");
}

KPLAT_API VOID WdfRequestComplete(WDFREQUEST handle, NTSTATUS status) {
    // Must come before the lookup: completion deletes the object, so only the record of finished
    // handles can identify a double completion.
    if (FxWasCompletedRequest(handle)) {
        SimVerifier::Report(SimCheck::RequestCompletedTwice,
                            Format("WdfRequestComplete: request %p is already completed",
                                   static_cast<void*>(handle)));
        return;
    }
    auto request = GetRequest(handle, "WdfRequestComplete");
    if (!request)
        return;
    ULONG_PTR information;
    {
        // Picks up the count left by WdfRequestSetInformation, or 0 if none was set. The lock is
        // released before CompleteRequest, which takes it again.
        std::lock_guard<std::mutex> lock(FxLock());
        information = request->information;
    }
    CompleteRequest(request, status, information, "WdfRequestComplete");
}

KPLAT_API VOID WdfRequestCompleteWithInformation(WDFREQUEST handle, NTSTATUS status,
                                                 ULONG_PTR information) {
    if (FxWasCompletedRequest(handle)) {
        SimVerifier::Report(SimCheck::RequestCompletedTwice,
                            Format("WdfRequestCompleteWithInformation: request %p is already "
                                   "completed",
                                   static_cast<void*>(handle)));
        return;
    }
    auto request = GetRequest(handle, "WdfRequestCompleteWithInformation");
    if (request)
        CompleteRequest(request, status, information, "WdfRequestCompleteWithInformation");
}

// The value is kept until WdfRequestComplete passes it on; WdfRequestCompleteWithInformation uses
// its own argument instead.
KPLAT_API VOID WdfRequestSetInformation(WDFREQUEST handle, ULONG_PTR information) {
    auto request = GetRequest(handle, "WdfRequestSetInformation");
    if (!request)
        return;
    std::lock_guard<std::mutex> lock(FxLock());
    request->information = information;
}

KPLAT_API ULONG_PTR WdfRequestGetInformation(WDFREQUEST handle) {
    auto request = GetRequest(handle, "WdfRequestGetInformation");
    if (!request)
        return 0;
    std::lock_guard<std::mutex> lock(FxLock());
    return request->information;
}

KPLAT_API NTSTATUS WdfRequestGetStatus(WDFREQUEST handle) {
    auto request = GetRequest(handle, "WdfRequestGetStatus");
    if (!request)
        return STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(FxLock());
    return request->status;
}

KPLAT_API WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST handle) {
    auto request = GetRequest(handle, "WdfRequestGetFileObject");
    if (!request)
        return nullptr;
    auto file = request->file.lock();
    return file ? static_cast<WDFFILEOBJECT>(file->Handle()) : nullptr;
}

KPLAT_API WDFQUEUE WdfRequestGetIoQueue(WDFREQUEST handle) {
    auto request = GetRequest(handle, "WdfRequestGetIoQueue");
    if (!request)
        return nullptr;
    std::lock_guard<std::mutex> lock(FxLock());
    auto queue = request->queue.lock();
    return queue ? static_cast<WDFQUEUE>(queue->Handle()) : nullptr;
}

KPLAT_API KPROCESSOR_MODE WdfRequestGetRequestorMode(WDFREQUEST handle) {
    auto request = GetRequest(handle, "WdfRequestGetRequestorMode");
    return request ? request->requestorMode : KernelMode;
}

// Gives the process recorded when the request was created, so the answer stays right when the
// driver asks from another process's thread. An unknown handle gives 0.
KPLAT_API ULONG WdfRequestGetRequestorProcessId(WDFREQUEST handle) {
    auto request = GetRequest(handle, "WdfRequestGetRequestorProcessId");
    return request ? request->requestorPid : 0;
}

namespace {

UCHAR MajorOf(WDF_REQUEST_TYPE kind) {
    switch (kind) {
    case WdfRequestTypeCreate: return IRP_MJ_CREATE;
    case WdfRequestTypeClose: return IRP_MJ_CLOSE;
    case WdfRequestTypeRead: return IRP_MJ_READ;
    case WdfRequestTypeWrite: return IRP_MJ_WRITE;
    case WdfRequestTypeDeviceControl: return IRP_MJ_DEVICE_CONTROL;
    case WdfRequestTypeDeviceControlInternal: return IRP_MJ_INTERNAL_DEVICE_CONTROL;
    case WdfRequestTypeCleanup: return IRP_MJ_CLEANUP;
    default: return IRP_MJ_DEVICE_CONTROL;
    }
}

// The framework's IRP for a request that did not come with one (a driver-created request,
// or one the simulated system presented directly): one stack location, the request's
// parameters in it. FxLock held.
PIRP FrameworkIrpFor(FxRequest& request) {
    std::shared_ptr<IrpRecord> record;
    PIRP irp = AllocateIrp(1, IrpKind::Framework, &record);
    if (!irp)
        return nullptr;
    record->processId = request.requestorPid;
    irp->RequestorMode = request.requestorMode;
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
    PIO_STACK_LOCATION l = IoGetCurrentIrpStackLocation(irp);
    l->MajorFunction = MajorOf(request.kind);
    auto file = request.file.lock();
    l->FileObject = file ? reinterpret_cast<PFILE_OBJECT>(file->Handle()) : nullptr;
    irp->Tail.Overlay.OriginalFileObject = l->FileObject;
    l->Parameters.DeviceIoControl.IoControlCode = request.code;
    l->Parameters.DeviceIoControl.InputBufferLength = static_cast<ULONG>(request.inputLength);
    l->Parameters.DeviceIoControl.OutputBufferLength = static_cast<ULONG>(request.outputLength);
    if (request.buffered && !request.input.empty())
        irp->AssociatedIrp.SystemBuffer = request.input.data();
    return irp;
}

} // namespace

ksim::detail::FxRequest::~FxRequest() {
    if (ownsIrp && irp)
        ReleaseIrp(irp);
}

KPLAT_API PIRP WdfRequestWdmGetIrp(WDFREQUEST handle) {
    auto request = GetRequest(handle, "WdfRequestWdmGetIrp");
    if (!request)
        return nullptr;
    std::lock_guard<std::mutex> lock(FxLock());
    if (!request->irp) {
        request->irp = FrameworkIrpFor(*request);
        request->ownsIrp = request->irp != nullptr;
    }
    return request->irp;
}

KPLAT_API NTSTATUS WdfRequestMarkCancelableEx(WDFREQUEST handle, PFN_WDF_REQUEST_CANCEL routine) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "WdfRequestMarkCancelableEx");
    auto request = GetRequest(handle, "WdfRequestMarkCancelableEx");
    if (!request)
        return STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(FxLock());
    if (request->state != RequestState::Presented) {
        SimVerifier::Report(SimCheck::RequestNotOwned,
                            Format("WdfRequestMarkCancelableEx: request %p is not owned by the "
                                   "driver",
                                   static_cast<void*>(handle)));
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Marking twice is reported, yet the call goes on and the new routine replaces the old one.
    if (request->cancelable)
        SimVerifier::Report(SimCheck::CancelMisuse,
                            Format("WdfRequestMarkCancelableEx: request %p is already cancelable",
                                   static_cast<void*>(handle)));
    // The cancel arrived before the request was cancelable. Nothing is stored and the routine is
    // not called, so the caller still owns the request and must complete it. CancelRequest uses
    // the same lock, so no cancel can slip in between this test and the lines that arm the
    // routine.
    if (request->cancelled)
        return STATUS_CANCELLED;
    request->cancelable = true;
    request->cancelRoutine = routine;
    return STATUS_SUCCESS;
}

// Unlike the Ex form it returns nothing, so for a request already cancelled it calls the routine
// itself, on this thread and before returning. The caller must be ready for the request to be
// completed by then.
KPLAT_API VOID WdfRequestMarkCancelable(WDFREQUEST handle, PFN_WDF_REQUEST_CANCEL routine) {
    if (WdfRequestMarkCancelableEx(handle, routine) == STATUS_CANCELLED) {
        auto request = GetRequest(handle, "WdfRequestMarkCancelable");
        if (request) {
            {
                std::lock_guard<std::mutex> lock(FxLock());
                // Set before the routine runs, so that a later unmark reports STATUS_CANCELLED as
                // it does after an ordinary cancel.
                request->cancelRoutineCalled = true;
            }
            routine(handle);
        }
    }
}

KPLAT_API NTSTATUS WdfRequestUnmarkCancelable(WDFREQUEST handle) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "WdfRequestUnmarkCancelable");
    auto request = GetRequest(handle, "WdfRequestUnmarkCancelable");
    if (!request)
        return STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(FxLock());
    if (request->state != RequestState::Presented) {
        SimVerifier::Report(SimCheck::RequestNotOwned,
                            Format("WdfRequestUnmarkCancelable: request %p is not owned by the "
                                   "driver",
                                   static_cast<void*>(handle)));
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Has to precede the next test. CancelRequest clears cancelable when it claims the routine, so
    // in the other order a lost race would look like a request that was never marked.
    if (request->cancelRoutineCalled)
        return STATUS_CANCELLED;
    if (!request->cancelable)
        return STATUS_INVALID_PARAMETER; // not cancelable (any more)
    request->cancelable = false;
    request->cancelRoutine = nullptr;
    return STATUS_SUCCESS;
}

KPLAT_API BOOLEAN WdfRequestIsCanceled(WDFREQUEST handle) {
    auto request = GetRequest(handle, "WdfRequestIsCanceled");
    if (!request)
        return FALSE;
    std::lock_guard<std::mutex> lock(FxLock());
    // The report flags polling a request that has a cancel routine; the answer is still given.
    if (request->cancelable)
        SimVerifier::Report(SimCheck::CancelMisuse,
                            Format("WdfRequestIsCanceled: request %p is cancelable; its cancel "
                                   "routine tells of a cancel",
                                   static_cast<void*>(handle)));
    return request->cancelled ? TRUE : FALSE;
}

namespace ksim {

// The shared pointer keeps the result readable after the framework has deleted the request.
PendingIo::PendingIo(std::shared_ptr<detail::FxRequest> request) : request_(std::move(request)) {}
PendingIo::~PendingIo() = default;

// Turns a relative timeout into a deadline on the simulated clock: at time 1000 a timeout of 500
// gives 1500. Zero only checks the present state, and a negative timeout waits without limit.
bool PendingIo::Wait(int64_t timeout) {
    int64_t deadline = -1;
    if (timeout >= 0)
        deadline = SimClock::Now() + timeout;
    return WaitRequestDone(*request_, deadline);
}

bool PendingIo::Done() const {
    std::lock_guard<std::mutex> lock(Sched().mutex);
    return request_->done;
}

// Holds default values until the request is done, so call Wait or Done first.
IoResult PendingIo::Result() const {
    std::lock_guard<std::mutex> lock(Sched().mutex);
    return request_->result;
}

// Only asks for the cancel. A request the driver holds without a cancel routine stays pending
// until the driver completes it, so a caller that needs the outcome must still wait.
void PendingIo::Cancel() { CancelRequest(request_); }

size_t SimFramework::LiveObjects() { return FxLiveObjects(); }
size_t SimFramework::LiveRequests() { return FxLiveObjects(FxType::Request); }

} // namespace ksim
