// Requests the driver creates, formats and sends to I/O targets.
#include "FxTypes.h"
#include "ksim/Faults.h"

using namespace ksim;
using namespace ksim::detail;

namespace {

std::shared_ptr<FxRequest> GetRequest(WDFREQUEST handle, const char* function) {
    return FxGet<FxRequest>(handle, FxType::Request, function);
}

std::shared_ptr<FxIoTarget> GetTarget(WDFIOTARGET handle, const char* function) {
    return FxGet<FxIoTarget>(handle, FxType::IoTarget, function);
}

NTSTATUS Format(WDFIOTARGET targetHandle, WDFREQUEST requestHandle, WDF_REQUEST_TYPE kind,
                ULONG code, WDFMEMORY input, PWDFMEMORY_OFFSET inputOffset, WDFMEMORY output,
                PWDFMEMORY_OFFSET outputOffset, const char* function) {
    auto target = GetTarget(targetHandle, function);
    auto request = GetRequest(requestHandle, function);
    if (!target || !request)
        return STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(FxLock());
    if (!request->driverCreated || request->state == RequestState::Sent) {
        SimVerifier::Report(SimCheck::RequestNotOwned,
                            ksim::detail::Format("%s: request %p cannot be formatted now", function,
                                                 static_cast<void*>(requestHandle)));
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    request->kind = kind;
    request->code = code;
    request->target = target;
    request->formattedInput = input;
    request->formattedOutput = output;
    request->inputOffset = inputOffset ? *inputOffset : WDFMEMORY_OFFSET{};
    request->outputOffset = outputOffset ? *outputOffset : WDFMEMORY_OFFSET{};
    return STATUS_SUCCESS;
}

} // namespace

namespace ksim::detail {

namespace {

constexpr int64_t kTargetDrainLimit = 60 * kSimTicksPerSecond;

// The target whose completion routine runs on this thread (a waiting stop there deadlocks).
thread_local const FxIoTarget* tCompletingFor = nullptr;

// Hands a request to the target's handler; it counts as in flight until completed.
void Deliver(const std::shared_ptr<FxIoTarget>& target, const std::shared_ptr<FxRequest>& request) {
    {
        std::lock_guard<std::mutex> lock(FxLock());
        target->inFlight.insert(request.get());
    }
    target->handler(request);
}

// Under FxLock: requests the target holds or sent that a stop acts on.
std::vector<std::shared_ptr<FxRequest>> StoppableLocked(FxIoTarget& target) {
    std::vector<std::shared_ptr<FxRequest>> out;
    for (auto& r : target.waiting)
        out.push_back(r);
    for (FxRequest* r : target.inFlight)
        if (!r->ignoresTargetState)
            out.push_back(std::static_pointer_cast<FxRequest>(r->shared_from_this()));
    return out;
}

size_t StoppableCountLocked(FxIoTarget& target) {
    size_t n = target.waiting.size();
    for (FxRequest* r : target.inFlight)
        n += !r->ignoresTargetState;
    return n;
}

// Cancels what the target holds (completed here) and what it sent (through the handler).
void CancelStoppable(const std::shared_ptr<FxIoTarget>& target) {
    std::vector<std::shared_ptr<FxRequest>> requests;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        requests = StoppableLocked(*target);
    }
    for (auto& r : requests)
        WdfRequestCancelSentRequest(static_cast<WDFREQUEST>(r->Handle()));
}

// Waits (simulated) until nothing the stop acts on is left; reports after a minute.
void WaitStoppable(const std::shared_ptr<FxIoTarget>& target, const char* function) {
    Scheduler& s = Sched();
    int64_t deadline;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        deadline = s.NowLocked() + kTargetDrainLimit;
    }
    for (;;) {
        uint64_t epoch;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            epoch = s.EpochLocked();
        }
        size_t left;
        {
            std::lock_guard<std::mutex> lock(FxLock());
            left = StoppableCountLocked(*target);
        }
        if (left == 0)
            return;
        std::unique_lock<std::mutex> lock(s.mutex);
        if (s.NowLocked() >= deadline) {
            lock.unlock();
            SimVerifier::Report(SimCheck::RequestLeak,
                                Format("%s: %zu requests sent to the target not completed within "
                                       "a simulated minute",
                                       function, left));
            return;
        }
        s.BlockLocked(lock, deadline, epoch);
    }
}

// A stop or purge that waits: PASSIVE_LEVEL, and never from the target's completion path.
bool MayWait(const FxIoTarget& target, const char* function) {
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        SimVerifier::Report(SimCheck::IoTargetStopMisuse,
                            Format("%s waits for sent I/O and needs PASSIVE_LEVEL; called at "
                                   "IRQL %u",
                                   function, KeGetCurrentIrql()));
        return false;
    }
    if (tCompletingFor == &target) {
        SimVerifier::Report(SimCheck::IoTargetStopMisuse,
                            Format("%s waits for sent I/O from a completion routine of the same "
                                   "target: it would wait for itself",
                                   function));
        return false;
    }
    return true;
}

} // namespace

void CompleteSentRequest(const std::shared_ptr<FxRequest>& request, NTSTATUS status,
                         ULONG_PTR information) {
    std::shared_ptr<FxIoTarget> target;
    PFN_WDF_REQUEST_COMPLETION_ROUTINE routine;
    WDFCONTEXT context;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        if (request->state != RequestState::Sent)
            return;
        request->state = RequestState::Completed;
        request->status = status;
        request->information = information;
        WDF_REQUEST_COMPLETION_PARAMS_INIT(&request->completionParams);
        request->completionParams.Type = request->kind;
        request->completionParams.IoStatus.Status = status;
        request->completionParams.IoStatus.Information = information;
        request->completionParams.Parameters.Ioctl.IoControlCode = request->code;
        request->completionParams.Parameters.Ioctl.Input.Buffer = request->formattedInput;
        request->completionParams.Parameters.Ioctl.Output.Buffer = request->formattedOutput;
        request->completionParams.Parameters.Ioctl.Output.Length = information;
        if (request->usbTransfer) {
            request->completionParams.Type = WdfRequestTypeUsb;
            request->completionParams.Parameters.Usb.Completion = &request->usbCompletion;
        }
        target = request->target.lock();
        if (target) {
            target->inFlight.erase(request.get());
            auto& waiting = target->waiting;
            waiting.erase(std::remove(waiting.begin(), waiting.end(), request), waiting.end());
        }
        routine = request->completionRoutine;
        context = request->completionContext;
    }
    {
        std::lock_guard<std::mutex> lock(Sched().mutex);
        request->done = true;
        Sched().NotifyLocked();
    }
    if (routine) {
        const FxIoTarget* outer = tCompletingFor;
        tCompletingFor = target.get();
        routine(static_cast<WDFREQUEST>(request->Handle()),
                target ? static_cast<WDFIOTARGET>(target->Handle()) : nullptr,
                &request->completionParams, context);
        tCompletingFor = outer;
    }
}

void FxIoTarget::OnDelete() {
    // Deleting a target cancels what it holds and what it sent, and waits for it.
    auto self = std::static_pointer_cast<FxIoTarget>(shared_from_this());
    {
        std::lock_guard<std::mutex> lock(FxLock());
        state = TargetState::Closed;
    }
    CancelStoppable(self);
    WaitStoppable(self, "I/O target deletion");
    if (onClose)
        onClose();
}

} // namespace ksim::detail

KPLAT_API NTSTATUS WdfRequestCreate(PWDF_OBJECT_ATTRIBUTES attributes, WDFIOTARGET targetHandle,
                                    WDFREQUEST* out) {
    *out = nullptr;
    CheckIrqlAtMost(DISPATCH_LEVEL, "WdfRequestCreate");
    std::shared_ptr<FxIoTarget> target;
    if (targetHandle) {
        target = GetTarget(targetHandle, "WdfRequestCreate");
        if (!target)
            return STATUS_INVALID_HANDLE;
    }
    if (SimFaults::ShouldFail("WdfRequestCreate"))
        return STATUS_INSUFFICIENT_RESOURCES;
    auto request = std::make_shared<FxRequest>();
    request->driverCreated = true;
    request->target = target;
    auto driver = CurrentDriver();
    NTSTATUS status = FxRegister(request, attributes, driver.get(), "WdfRequestCreate");
    if (!NT_SUCCESS(status))
        return status;
    *out = static_cast<WDFREQUEST>(request->Handle());
    return STATUS_SUCCESS;
}

KPLAT_API VOID WdfRequestSetCompletionRoutine(WDFREQUEST handle,
                                              PFN_WDF_REQUEST_COMPLETION_ROUTINE routine,
                                              WDFCONTEXT context) {
    auto request = GetRequest(handle, "WdfRequestSetCompletionRoutine");
    if (!request)
        return;
    std::lock_guard<std::mutex> lock(FxLock());
    request->completionRoutine = routine;
    request->completionContext = context;
}

KPLAT_API BOOLEAN WdfRequestSend(WDFREQUEST handle, WDFIOTARGET targetHandle,
                                 PWDF_REQUEST_SEND_OPTIONS options) {
    auto request = GetRequest(handle, "WdfRequestSend");
    auto target = GetTarget(targetHandle, "WdfRequestSend");
    if (!request || !target)
        return FALSE;
    ULONG flags = options ? options->Flags : 0;
    bool synchronous = flags & WDF_REQUEST_SEND_OPTION_SYNCHRONOUS;
    bool ignoreState = flags & WDF_REQUEST_SEND_OPTION_IGNORE_TARGET_STATE;
    if (synchronous)
        CheckIrqlAtMost(PASSIVE_LEVEL, "WdfRequestSend (synchronous)");
    else
        CheckIrqlAtMost(DISPATCH_LEVEL, "WdfRequestSend");
    bool hold = false;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        if (!request->driverCreated || request->state == RequestState::Sent ||
            request->state == RequestState::Queued) {
            SimVerifier::Report(SimCheck::RequestNotOwned,
                                Format("WdfRequestSend: request %p is not the driver's to send",
                                       static_cast<void*>(handle)));
            return FALSE;
        }
        TargetState state = target->deleted ? TargetState::Closed : target->state;
        if (state == TargetState::Closed ||
            (state == TargetState::Purged && !ignoreState)) {
            request->status = STATUS_INVALID_DEVICE_STATE;
            return FALSE;
        }
        hold = state != TargetState::Started && !ignoreState;
        request->state = RequestState::Sent;
        request->target = target;
        request->cancelled = false;
        request->ignoresTargetState =
            ignoreState || (flags & WDF_REQUEST_SEND_OPTION_SEND_AND_FORGET);
        if (hold)
            target->waiting.push_back(request);
    }
    {
        std::lock_guard<std::mutex> lock(Sched().mutex);
        request->done = false;
    }
    int64_t deadline = -1;
    if (flags & WDF_REQUEST_SEND_OPTION_TIMEOUT)
        deadline = DeadlineFromTimeout(reinterpret_cast<const LARGE_INTEGER*>(&options->Timeout),
                                       SimClock::Now());
    {
        // Asynchronous sends: the target that holds the request enforces the time-out.
        std::lock_guard<std::mutex> lock(FxLock());
        request->sendDeadline = synchronous ? -1 : deadline;
    }
    if (!hold)
        Deliver(target, request);
    if (!synchronous)
        return TRUE;
    if (!WaitRequestDone(*request, deadline)) {
        WdfRequestCancelSentRequest(handle);
        WaitRequestDone(*request, -1);
        std::lock_guard<std::mutex> lock(FxLock());
        if (request->status == STATUS_CANCELLED)
            request->status = STATUS_IO_TIMEOUT;
    }
    return TRUE;
}

KPLAT_API BOOLEAN WdfRequestCancelSentRequest(WDFREQUEST handle) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "WdfRequestCancelSentRequest");
    auto request = GetRequest(handle, "WdfRequestCancelSentRequest");
    if (!request)
        return FALSE;
    std::shared_ptr<FxRequest> carrier;
    bool held = false;
    std::shared_ptr<FxIoTarget> target;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        if (request->state != RequestState::Sent)
            return FALSE;
        request->cancelled = true;
        carrier = request->forwarded;
        target = request->target.lock();
        if (target) {
            auto& waiting = target->waiting;
            held = std::find(waiting.begin(), waiting.end(), request) != waiting.end();
        }
    }
    if (carrier && !held)
        CancelRequest(carrier);
    else if (!held && target && target->cancel)
        target->cancel(request); // the target's own cancel (the USB host controller)
    else
        CompleteSentRequest(request, STATUS_CANCELLED, 0);
    return TRUE;
}

KPLAT_API NTSTATUS WdfRequestReuse(WDFREQUEST handle, PWDF_REQUEST_REUSE_PARAMS params) {
    auto request = GetRequest(handle, "WdfRequestReuse");
    if (!request)
        return STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(FxLock());
    if (!request->driverCreated || request->state == RequestState::Sent) {
        SimVerifier::Report(SimCheck::RequestNotOwned,
                            Format("WdfRequestReuse: request %p cannot be reused now",
                                   static_cast<void*>(handle)));
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    request->state = RequestState::Created;
    request->status = params ? params->Status : STATUS_SUCCESS;
    request->information = 0;
    request->cancelled = false;
    request->forwarded.reset();
    return STATUS_SUCCESS;
}

KPLAT_API VOID WdfRequestGetCompletionParams(WDFREQUEST handle,
                                             PWDF_REQUEST_COMPLETION_PARAMS params) {
    auto request = GetRequest(handle, "WdfRequestGetCompletionParams");
    if (!request)
        return;
    std::lock_guard<std::mutex> lock(FxLock());
    *params = request->completionParams;
}

KPLAT_API NTSTATUS WdfIoTargetFormatRequestForIoctl(WDFIOTARGET target, WDFREQUEST request,
                                                    ULONG code, WDFMEMORY input,
                                                    PWDFMEMORY_OFFSET inputOffset, WDFMEMORY output,
                                                    PWDFMEMORY_OFFSET outputOffset) {
    return Format(target, request, WdfRequestTypeDeviceControl, code, input, inputOffset, output,
                  outputOffset, "WdfIoTargetFormatRequestForIoctl");
}

KPLAT_API NTSTATUS WdfIoTargetFormatRequestForInternalIoctl(WDFIOTARGET target, WDFREQUEST request,
                                                            ULONG code, WDFMEMORY input,
                                                            PWDFMEMORY_OFFSET inputOffset,
                                                            WDFMEMORY output,
                                                            PWDFMEMORY_OFFSET outputOffset) {
    return Format(target, request, WdfRequestTypeDeviceControlInternal, code, input, inputOffset,
                  output, outputOffset, "WdfIoTargetFormatRequestForInternalIoctl");
}

namespace {

NTSTATUS SendSynchronously(WDFIOTARGET target, WDFREQUEST request, WDF_REQUEST_TYPE kind,
                           ULONG code, PWDF_MEMORY_DESCRIPTOR input, PWDF_MEMORY_DESCRIPTOR output,
                           PWDF_REQUEST_SEND_OPTIONS options, PULONG_PTR bytes, const char* fn) {
    if (bytes)
        *bytes = 0;
    CheckIrqlAtMost(PASSIVE_LEVEL, fn);
    WDFREQUEST own = request;
    if (!own) {
        NTSTATUS status = WdfRequestCreate(nullptr, target, &own);
        if (!NT_SUCCESS(status))
            return status;
    }
    WDFMEMORY in = nullptr, out = nullptr;
    if (input && input->u.Buffer)
        WdfMemoryCreatePreallocated(nullptr, input->u.Buffer, input->u.Length, &in);
    if (output && output->u.Buffer)
        WdfMemoryCreatePreallocated(nullptr, output->u.Buffer, output->u.Length, &out);
    NTSTATUS status = Format(target, own, kind, code, in, nullptr, out, nullptr, fn);
    if (NT_SUCCESS(status)) {
        WDF_REQUEST_SEND_OPTIONS sync;
        WDF_REQUEST_SEND_OPTIONS_INIT(&sync, WDF_REQUEST_SEND_OPTION_SYNCHRONOUS);
        if (options && (options->Flags & WDF_REQUEST_SEND_OPTION_TIMEOUT))
            WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&sync, options->Timeout);
        WdfRequestSend(own, target, &sync);
        status = WdfRequestGetStatus(own);
        if (bytes)
            *bytes = WdfRequestGetInformation(own);
    }
    if (in)
        WdfObjectDelete(in);
    if (out)
        WdfObjectDelete(out);
    if (!request)
        WdfObjectDelete(own);
    return status;
}

} // namespace

KPLAT_API NTSTATUS WdfIoTargetSendIoctlSynchronously(WDFIOTARGET target, WDFREQUEST request,
                                                     ULONG code, PWDF_MEMORY_DESCRIPTOR input,
                                                     PWDF_MEMORY_DESCRIPTOR output,
                                                     PWDF_REQUEST_SEND_OPTIONS options,
                                                     PULONG_PTR bytes) {
    return SendSynchronously(target, request, WdfRequestTypeDeviceControl, code, input, output,
                             options, bytes, "WdfIoTargetSendIoctlSynchronously");
}

KPLAT_API NTSTATUS WdfIoTargetSendInternalIoctlSynchronously(WDFIOTARGET target, WDFREQUEST request,
                                                             ULONG code,
                                                             PWDF_MEMORY_DESCRIPTOR input,
                                                             PWDF_MEMORY_DESCRIPTOR output,
                                                             PWDF_REQUEST_SEND_OPTIONS options,
                                                             PULONG_PTR bytes) {
    return SendSynchronously(target, request, WdfRequestTypeDeviceControlInternal, code, input,
                             output, options, bytes, "WdfIoTargetSendInternalIoctlSynchronously");
}

KPLAT_API NTSTATUS WdfIoTargetStart(WDFIOTARGET handle) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "WdfIoTargetStart");
    auto target = GetTarget(handle, "WdfIoTargetStart");
    if (!target)
        return STATUS_INVALID_HANDLE;
    std::deque<std::shared_ptr<FxRequest>> waiting;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        if (target->state == TargetState::Closed)
            return STATUS_INVALID_DEVICE_STATE;
        target->state = TargetState::Started;
        waiting.swap(target->waiting);
    }
    for (auto& r : waiting)
        Deliver(target, r);
    if (target->onStart)
        target->onStart();
    return STATUS_SUCCESS;
}

KPLAT_API VOID WdfIoTargetStop(WDFIOTARGET handle, WDF_IO_TARGET_SENT_IO_ACTION action) {
    if (action == WdfIoTargetLeaveSentIoPending)
        CheckIrqlAtMost(DISPATCH_LEVEL, "WdfIoTargetStop");
    auto target = GetTarget(handle, "WdfIoTargetStop");
    if (!target)
        return;
    if (action != WdfIoTargetCancelSentIo && action != WdfIoTargetWaitForSentIoToComplete &&
        action != WdfIoTargetLeaveSentIoPending) {
        SimVerifier::Report(SimCheck::Unsupported,
                            Format("WdfIoTargetStop with undefined action %d", action));
        return;
    }
    bool wait = action != WdfIoTargetLeaveSentIoPending;
    if (wait && !MayWait(*target, "WdfIoTargetStop"))
        return;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        if (target->state == TargetState::Started)
            target->state = TargetState::Stopped;
    }
    if (action == WdfIoTargetCancelSentIo)
        CancelStoppable(target);
    if (wait)
        WaitStoppable(target, "WdfIoTargetStop");
}

KPLAT_API VOID WdfIoTargetPurge(WDFIOTARGET handle, WDF_IO_TARGET_PURGE_IO_ACTION action) {
    if (action == WdfIoTargetPurgeIo)
        CheckIrqlAtMost(DISPATCH_LEVEL, "WdfIoTargetPurge");
    auto target = GetTarget(handle, "WdfIoTargetPurge");
    if (!target)
        return;
    if (action != WdfIoTargetPurgeIoAndWait && action != WdfIoTargetPurgeIo) {
        SimVerifier::Report(SimCheck::Unsupported,
                            Format("WdfIoTargetPurge with undefined action %d", action));
        return;
    }
    bool wait = action == WdfIoTargetPurgeIoAndWait;
    if (wait && !MayWait(*target, "WdfIoTargetPurge"))
        return;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        if (target->state != TargetState::Closed)
            target->state = TargetState::Purged;
    }
    CancelStoppable(target);
    if (wait)
        WaitStoppable(target, "WdfIoTargetPurge");
}

KPLAT_API VOID WdfIoTargetClose(WDFIOTARGET handle) {
    auto target = GetTarget(handle, "WdfIoTargetClose");
    if (!target || !CheckIrqlAtMost(PASSIVE_LEVEL, "WdfIoTargetClose") ||
        !MayWait(*target, "WdfIoTargetClose"))
        return;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        target->state = TargetState::Closed;
    }
    CancelStoppable(target);
    WaitStoppable(target, "WdfIoTargetClose");
}

KPLAT_API WDF_IO_TARGET_STATE WdfIoTargetGetState(WDFIOTARGET handle) {
    auto target = GetTarget(handle, "WdfIoTargetGetState");
    if (!target)
        return WdfIoTargetStateUndefined;
    std::lock_guard<std::mutex> lock(FxLock());
    switch (target->state) {
    case TargetState::Started: return WdfIoTargetStarted;
    case TargetState::Stopped: return WdfIoTargetStopped;
    case TargetState::Purged: return WdfIoTargetPurged;
    case TargetState::Closed: return WdfIoTargetClosed;
    }
    return WdfIoTargetStateUndefined;
}

KPLAT_API WDFIOTARGET WdfDeviceGetIoTarget(WDFDEVICE deviceHandle) {
    auto device = FxGet<FxDevice>(deviceHandle, FxType::Device, "WdfDeviceGetIoTarget");
    if (!device)
        return nullptr;
    std::shared_ptr<FxIoTarget> target;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        target = device->lowerTarget;
    }
    if (!target) {
        target = std::make_shared<FxIoTarget>();
        std::weak_ptr<FxDevice> weak = device;
        target->handler = [weak](const std::shared_ptr<FxRequest>& request) {
            std::function<void(const std::shared_ptr<FxRequest>&)> lower;
            if (auto d = weak.lock()) {
                std::lock_guard<std::mutex> lock(FxLock());
                lower = d->lowerHandler;
            }
            if (lower)
                lower(request);
            else
                CompleteSentRequest(request, STATUS_NOT_SUPPORTED, 0);
        };
        FxRegister(target, nullptr, device.get(), "WdfDeviceGetIoTarget");
        std::lock_guard<std::mutex> lock(FxLock());
        if (device->lowerTarget)
            target = device->lowerTarget;
        else
            device->lowerTarget = target;
    }
    return static_cast<WDFIOTARGET>(target->Handle());
}

namespace ksim {

SimSentIo::SimSentIo(std::shared_ptr<detail::FxRequest> request) : request_(std::move(request)) {}
SimSentIo::~SimSentIo() = default;

ULONG SimSentIo::Code() const {
    std::lock_guard<std::mutex> lock(FxLock());
    return request_->code;
}

bool SimSentIo::Finished() const {
    std::lock_guard<std::mutex> lock(FxLock());
    return request_->state != RequestState::Sent;
}

void SimSentIo::Complete(NTSTATUS status, ULONG_PTR information) {
    CompleteSentRequest(request_, status, information);
}

void SimDeviceNode::SetLowerDriver(std::function<void(std::shared_ptr<SimSentIo>)> lowerDriver) {
    std::lock_guard<std::mutex> lock(FxLock());
    if (!lowerDriver) {
        device_->lowerHandler = nullptr;
        return;
    }
    device_->lowerHandler = [lowerDriver](const std::shared_ptr<FxRequest>& request) {
        lowerDriver(std::make_shared<SimSentIo>(request));
    };
}

} // namespace ksim
