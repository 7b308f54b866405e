// Framework queues: presentation to the driver, manual retrieval, forwarding, purging.
#include <atomic>

#include "FxTypes.h"
#include "ksim/Faults.h"
#include "ksim/Threads.h"

using namespace ksim;
using namespace ksim::detail;

namespace ksim::detail {

namespace {

// Carries requests from submission through a device's queues to the driver's handlers, and takes
// them back when a queue is purged, deleted or powered down. A request is either in a queue's
// pending list or handed to the driver and recorded as owned, and FxLock guards the moves between
// the two. Decisions are made under that lock, while handlers run after it is released. Code that
// removes a request from the driver notifies the scheduler, since the drain loops sleep there
// until the driver lets go. Those loops give up after this limit of 60 simulated seconds and
// report the driver.
constexpr int64_t kDrainLimit = 60 * kSimTicksPerSecond;

// Atomic because RunQueueCallback reads it without a lock on whichever thread is presenting.
std::atomic<bool> g_raisedPresentation{false};

void PresentNow(const std::shared_ptr<FxQueue>& queue, const std::shared_ptr<FxRequest>& request);

// Calls the queue's handler for the request; the driver owns it from here.
void Present(const std::shared_ptr<FxQueue>& queue, const std::shared_ptr<FxRequest>& request) {
    {
        std::lock_guard<std::mutex> lock(FxLock());
        // A request can be presented again after a stop, so the marks of the earlier stop are
        // cleared before the handler runs. With stopNotified left set, the next power-down would
        // skip the request and never call EvtIoStop for it.
        request->stopNotified = false;
        request->stopAcknowledged = false;
    }
    // FxLock has to be free here: RunQueueCallback takes it again through IsPassiveOnly, and the
    // mutex is not recursive.
    RunQueueCallback(*queue, [&] { PresentNow(queue, request); });
}

// Picks the handler by request kind. A kind whose own handler is not set leaves the switch and
// falls back to EvtIoDefault. A read on a queue with only EvtIoWrite and EvtIoDefault, for
// example, goes to EvtIoDefault.
void PresentNow(const std::shared_ptr<FxQueue>& queue, const std::shared_ptr<FxRequest>& request) {
    const WDF_IO_QUEUE_CONFIG& c = queue->config;
    auto q = static_cast<WDFQUEUE>(queue->Handle());
    auto r = static_cast<WDFREQUEST>(request->Handle());
    switch (request->kind) {
    case WdfRequestTypeDeviceControl:
        if (c.EvtIoDeviceControl)
            return c.EvtIoDeviceControl(q, r, request->outputLength, request->inputLength,
                                        request->code);
        break;
    case WdfRequestTypeDeviceControlInternal:
        if (c.EvtIoInternalDeviceControl)
            return c.EvtIoInternalDeviceControl(q, r, request->outputLength, request->inputLength,
                                                request->code);
        break;
    case WdfRequestTypeRead:
        if (c.EvtIoRead)
            return c.EvtIoRead(q, r, request->outputLength);
        break;
    case WdfRequestTypeWrite:
        if (c.EvtIoWrite)
            return c.EvtIoWrite(q, r, request->inputLength);
        break;
    default:
        break;
    }
    if (c.EvtIoDefault)
        return c.EvtIoDefault(q, r);
    // With no handler at all the request is completed here, because it is already marked as the
    // driver's and nobody else would finish it.
    CompleteRequest(request, STATUS_INVALID_DEVICE_REQUEST, 0, "queue without a handler");
}

// Under FxLock: may the queue present a request now?
bool MayPresentLocked(const FxQueue& queue) {
    // Manual queues never push requests; the driver pulls them through the retrieve calls.
    if (queue.config.DispatchType == WdfIoQueueDispatchManual)
        return false;
    if (queue.powerManaged) {
        // A device that is already gone counts as powered down, so the queue holds its requests.
        auto device = queue.device.lock();
        if (!device || !device->inD0 || queue.stopping)
            return false;
    }
    if (queue.config.DispatchType == WdfIoQueueDispatchSequential && queue.presented > 0)
        return false;
    if (queue.config.DispatchType == WdfIoQueueDispatchParallel) {
        ULONG limit = queue.config.Settings.Parallel.NumberOfPresentedRequests;
        // Both 0 and the all-ones value mean no limit. With a limit of 2 and two requests
        // presented, 2 >= 2 refuses the third, which stays pending.
        if (limit != 0 && limit != static_cast<ULONG>(-1) &&
            queue.presented >= static_cast<int>(limit))
            return false;
    }
    return true;
}

// Under FxLock: a power-managed queue hands out nothing while the device is out of D0.
bool PausedForPowerLocked(const FxQueue& queue) {
    if (!queue.powerManaged)
        return false;
    auto device = queue.device.lock();
    return !device || !device->inD0 || queue.stopping;
}

// Callers do this in the same lock hold that takes the request, so no other thread can claim it
// between the check and the marking.
void MarkPresentedLocked(FxQueue& queue, FxRequest& request) {
    request.state = RequestState::Presented;
    request.queue = std::static_pointer_cast<FxQueue>(queue.shared_from_this());
    queue.Own(&request);
}

// Under FxLock: the driver-owned requests of the queue, as shared pointers.
std::vector<std::shared_ptr<FxRequest>> OwnedLocked(const FxQueue& queue) {
    std::vector<std::shared_ptr<FxRequest>> owned;
    // The queue keeps raw pointers. The shared pointers made here keep the requests alive once the
    // caller drops the lock, even if the driver completes them meanwhile.
    for (FxRequest* r : queue.owned)
        owned.push_back(std::static_pointer_cast<FxRequest>(r->shared_from_this()));
    return owned;
}

// Under FxLock: owned requests the power-down still waits for.
int StallingLocked(const FxQueue& queue) {
    int n = 0;
    // Adds one for each request without an acknowledgement: three owned requests with one
    // acknowledged give 2.
    for (FxRequest* r : queue.owned)
        n += !r->stopAcknowledged;
    return n;
}

} // namespace

// Walks from the queue up through its parents until one sets an explicit execution level; the
// nearest one wins. If the chain ends without one, the queue is not restricted to passive level.
// Takes FxLock, so callers must not hold it.
bool IsPassiveOnly(const FxQueue& queue) {
    std::lock_guard<std::mutex> lock(FxLock());
    const FxObject* object = &queue;
    std::shared_ptr<FxObject> hold;
    while (object) {
        if (object->executionLevel == WdfExecutionLevelPassive)
            return true;
        if (object->executionLevel == WdfExecutionLevelDispatch)
            return false;
        // The parent link is weak, so hold keeps the parent alive while the loop looks at it. The
        // parent is locked before the previous hold is released, which matters because object may
        // point into that one.
        hold = object->parent.lock();
        object = hold.get();
    }
    return false;
}

// Runs the callback to its end before returning, on this thread or on a worker. Callers rely on
// this: their lambdas capture local variables by reference.
void RunQueueCallback(const FxQueue& queue, const std::function<void()>& callback) {
    bool passiveOnly = IsPassiveOnly(queue);
    if (passiveOnly && KeGetCurrentIrql() > PASSIVE_LEVEL) {
        // The framework defers the callback to a worker thread at PASSIVE_LEVEL.
        SimWorker worker(callback);
        // Joining keeps the call synchronous, so the captured references stay valid while the
        // worker uses them.
        worker.Join();
        return;
    }
    if (!g_raisedPresentation.load()) {
        callback();
        return;
    }
    // An arbitrary thread: not the requestor's process, and DISPATCH_LEVEL where allowed.
    SimProcessScope arbitrary(nullptr);
    // A passive-only queue still gets the foreign process context, but its IRQL is not raised.
    if (passiveOnly) {
        callback();
        return;
    }
    ThreadState& self = Self();
    KIRQL old = self.irql;
    // Raises only. A thread already at or above DISPATCH_LEVEL keeps its level, and the check
    // after the callback then does not apply.
    if (self.irql < DISPATCH_LEVEL)
        self.irql = DISPATCH_LEVEL;
    callback();
    if (self.irql != DISPATCH_LEVEL && old < DISPATCH_LEVEL)
        SimVerifier::Report(SimCheck::IrqlMisuse,
                            Format("a queue callback presented at DISPATCH_LEVEL returned at IRQL %u",
                                   self.irql));
    // Restored even after a report, so a callback that returns at the wrong IRQL does not change
    // the level of the presenting thread.
    self.irql = old;
}

// Returns a snapshot of the queues that still exist, so callers can run driver callbacks over it
// without holding FxLock. It takes the lock itself.
std::vector<std::shared_ptr<FxQueue>> QueuesOf(FxDevice& device) {
    std::vector<std::shared_ptr<FxQueue>> queues;
    std::lock_guard<std::mutex> lock(FxLock());
    for (auto& weak : device.queues)
        if (auto q = weak.lock())
            queues.push_back(q);
    return queues;
}

// Works in two passes: it first asks for the release of requests on every power-managed queue,
// then waits for each queue. The driver can thus work on all queues at once. It may block for the
// whole drain limit and must be called without FxLock.
void StopPowerManagedQueues(FxDevice& device, bool purge) {
    std::vector<std::shared_ptr<FxQueue>> queues;
    for (auto& q : QueuesOf(device))
        if (q->powerManaged)
            queues.push_back(q);
    for (auto& q : queues) {
        std::deque<std::shared_ptr<FxRequest>> pending;
        std::vector<std::shared_ptr<FxRequest>> owned;
        {
            std::lock_guard<std::mutex> lock(FxLock());
            // Set in the same lock hold as the snapshot below, so no handler presentation or
            // manual retrieval can hand out another request that the snapshot would miss.
            q->stopping = true;
            if (purge) {
                // Removal: what the queue still holds is cancelled before D0 exit.
                pending.swap(q->pending);
                for (auto& r : pending) {
                    // Puts the swapped-out requests in the same state as driver-held ones, as
                    // QueueRequest also does before it calls FinishCancelOnQueue.
                    r->state = RequestState::Presented;
                    r->queue = q;
                    q->Own(r.get());
                }
            }
            owned = OwnedLocked(*q);
        }
        for (auto& r : pending)
            FinishCancelOnQueue(q, r);
        PFN_WDF_IO_QUEUE_IO_STOP stop = q->config.EvtIoStop;
        for (auto& r : owned) {
            bool cancelable;
            {
                std::lock_guard<std::mutex> lock(FxLock());
                // The snapshot may be stale: the driver can have completed or forwarded the
                // request since, and on a purge it also contains the pending requests just
                // cancelled. Each request is therefore checked again under the lock.
                if (r->state != RequestState::Presented || r->queue.lock() != q || r->stopNotified)
                    continue;
                // Must be set before EvtIoStop runs, because the driver may call
                // WdfRequestStopAcknowledge from inside it, and that call rejects requests without
                // this mark.
                r->stopNotified = true;
                cancelable = r->cancelable && !r->cancelRoutineCalled;
            }
            if (purge && cancelable) {
                CancelRequest(r); // a purge cancels the driver's cancelable requests
                continue;
            }
            if (!stop)
                continue; // the power-down waits for the request's completion
            // When the device only leaves D0, a cancelable request is not cancelled but passed on
            // as suspend plus the cancelable flag. On a purge, only requests that are not
            // cancelable get this far.
            ULONG flags = (purge ? WdfRequestStopActionPurge : WdfRequestStopActionSuspend) |
                          (cancelable ? WdfRequestStopRequestCancelable : 0);
            RunQueueCallback(*q, [&] {
                stop(static_cast<WDFQUEUE>(q->Handle()), static_cast<WDFREQUEST>(r->Handle()),
                     flags);
            });
        }
    }
    Scheduler& s = Sched();
    int64_t deadline;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // One deadline covers all queues. If the first queue uses it up, the next is counted once
        // and, if requests remain, reported without further waiting.
        deadline = s.NowLocked() + kDrainLimit;
    }
    for (auto& q : queues) {
        for (;;) {
            uint64_t epoch;
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                // Read before the count below. A release that falls between the count and the wait
                // changes the epoch, so the wait does not miss it.
                epoch = s.EpochLocked();
            }
            int stalling;
            {
                std::lock_guard<std::mutex> lock(FxLock());
                stalling = StallingLocked(*q);
            }
            if (stalling == 0)
                break;
            std::unique_lock<std::mutex> lock(s.mutex);
            if (s.NowLocked() >= deadline) {
                lock.unlock();
                SimVerifier::Report(
                    SimCheck::PowerDownStalled,
                    Format("%s: %d requests the driver owns from power-managed queue %p were "
                           "neither completed, requeued nor acknowledged (EvtIoStop, "
                           "WdfRequestStopAcknowledge) within a simulated minute",
                           purge ? "removal" : "leaving D0", stalling, q->Handle()));
                // Gives up on this queue after the report, so that a driver that never responds
                // cannot hang the power-down.
                break;
            }
            s.BlockLocked(lock, deadline, epoch);
        }
        std::lock_guard<std::mutex> lock(FxLock());
        // Cleared even after a timeout; otherwise MayPresentLocked would keep refusing after the
        // device returns to D0.
        q->stopping = false; // still held back: the device is not in D0
    }
}

// The device must already be in D0, or the dispatch at the end presents nothing on power-managed
// queues. Kept requests get EvtIoResume on every queue before any held request is presented.
void ResumeQueues(FxDevice& device) {
    auto queues = QueuesOf(device);
    for (auto& q : queues) {
        if (!q->powerManaged)
            continue;
        std::vector<std::shared_ptr<FxRequest>> kept;
        {
            std::lock_guard<std::mutex> lock(FxLock());
            for (auto& r : OwnedLocked(*q)) {
                // Must be read before it is cleared below. Only requests the driver acknowledged
                // and kept get EvtIoResume; one that merely outlasted the deadline just has its
                // marks reset.
                if (r->stopAcknowledged)
                    kept.push_back(r);
                r->stopNotified = false;
                r->stopAcknowledged = false;
            }
        }
        PFN_WDF_IO_QUEUE_IO_RESUME resume = q->config.EvtIoResume;
        if (resume)
            for (auto& r : kept)
                RunQueueCallback(*q, [&] {
                    resume(static_cast<WDFQUEUE>(q->Handle()),
                           static_cast<WDFREQUEST>(r->Handle()));
                });
    }
    for (auto& q : queues)
        DispatchHeld(q);
}

// Deleting a queue can block for up to the drain limit while the driver gives its requests back.
// FxLock must not be held, since the purge takes it.
void FxQueue::OnDelete() {
    auto self = std::static_pointer_cast<FxQueue>(shared_from_this());
    PurgeQueue(self, "queue deletion");
}

// The request is presented, cancelled or held, and the choice and its bookkeeping share one lock
// hold. The handler may run on the calling thread before this returns, so FxLock must be free.
void QueueRequest(const std::shared_ptr<FxQueue>& queue, const std::shared_ptr<FxRequest>& request) {
    bool present, cancelled = false;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        // Requires an empty pending list so that a new request cannot overtake older ones that are
        // still held.
        present = !queue->deleted && MayPresentLocked(*queue) && queue->pending.empty();
        if (present) {
            MarkPresentedLocked(*queue, *request);
        } else if (request->cancelled) {
            // Cancelled while the driver held it: it is cancelled as it enters the queue.
            MarkPresentedLocked(*queue, *request);
            cancelled = true;
        } else {
            request->state = RequestState::Queued;
            request->queue = queue;
            queue->pending.push_back(request);
        }
    }
    if (present)
        Present(queue, request);
    else if (cancelled)
        FinishCancelOnQueue(queue, request);
}

// Presents held requests in order for as long as the queue allows. The conditions are checked
// again on each turn because the handler ran without the lock and may have changed them. If a
// sequential queue's handler completes its request at once, the next one follows; if it keeps the
// request, the loop ends.
void DispatchHeld(const std::shared_ptr<FxQueue>& queue) {
    for (;;) {
        std::shared_ptr<FxRequest> request;
        {
            std::lock_guard<std::mutex> lock(FxLock());
            if (queue->deleted || queue->pending.empty() || !MayPresentLocked(*queue))
                return;
            request = queue->pending.front();
            queue->pending.pop_front();
            MarkPresentedLocked(*queue, *request);
        }
        Present(queue, request);
    }
}

// Completes what is pending, asks for cancellation of what the driver holds, then waits until
// nothing is presented or the drain limit passes. It must run without FxLock, as completion and
// cancellation happen outside it.
void PurgeQueue(const std::shared_ptr<FxQueue>& queue, const char* why) {
    std::deque<std::shared_ptr<FxRequest>> pending;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        // The swap empties the queue in one step, so no other thread can present or retrieve these
        // requests while they are being completed.
        pending.swap(queue->pending);
        for (auto& r : pending) {
            r->state = RequestState::Presented;
            r->queue = queue;
            queue->Own(r.get());
        }
    }
    for (auto& r : pending)
        CompleteRequest(r, STATUS_CANCELLED, 0, why);
    // The driver's own requests from this queue: cancel what can be cancelled.
    std::vector<std::shared_ptr<FxRequest>> owned;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        for (FxRequest* r : queue->owned)
            owned.push_back(std::static_pointer_cast<FxRequest>(r->shared_from_this()));
    }
    for (auto& r : owned)
        CancelRequest(r);
    Scheduler& s = Sched();
    int64_t deadline;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        deadline = s.NowLocked() + kDrainLimit;
    }
    for (;;) {
        int presented;
        uint64_t epoch;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            epoch = s.EpochLocked(); // completions after this read wake the wait below
        }
        {
            std::lock_guard<std::mutex> lock(FxLock());
            // Unlike the power-down wait, this one gives no credit for WdfRequestStopAcknowledge:
            // a request the driver acknowledged but kept still holds up the purge.
            presented = queue->presented;
        }
        if (presented <= 0)
            return;
        std::unique_lock<std::mutex> lock(s.mutex);
        if (s.NowLocked() >= deadline) {
            lock.unlock();
            SimVerifier::Report(SimCheck::RequestLeak,
                                Format("%s: %d requests the driver owns were not completed within "
                                       "a simulated minute",
                                       why, presented));
            // Returns with the driver still holding requests, so callers cannot take a return as
            // proof that the queue is drained.
            return;
        }
        s.BlockLocked(lock, deadline, epoch);
    }
}

void SubmitIo(const std::shared_ptr<FxDevice>& device, const std::shared_ptr<FxRequest>& request) {
    {
        std::lock_guard<std::mutex> lock(FxLock());
        // Presented without a queue is the state WdfDeviceEnqueueRequest looks for. Without this
        // line it would reject the request on both paths below.
        request->state = RequestState::Presented; // the driver owns it in its caller-context callback
    }
    PFN_WDF_IO_IN_CALLER_CONTEXT inCaller = device->init.inCallerContext;
    bool ioctl = request->kind == WdfRequestTypeDeviceControl ||
                 request->kind == WdfRequestTypeDeviceControlInternal ||
                 request->kind == WdfRequestTypeRead || request->kind == WdfRequestTypeWrite;
    // Other request kinds skip the caller-context callback and go straight to the default queue.
    if (inCaller && ioctl) {
        inCaller(static_cast<WDFDEVICE>(device->Handle()),
                 static_cast<WDFREQUEST>(request->Handle()));
        // Nothing is enqueued here after the callback; the driver has to enqueue or complete the
        // request itself.
        return;
    }
    NTSTATUS status = WdfDeviceEnqueueRequest(static_cast<WDFDEVICE>(device->Handle()),
                                              static_cast<WDFREQUEST>(request->Handle()));
    // A refused request is in no queue, so it is completed with the refusal. A device without a
    // default queue, for example, ends it with STATUS_INVALID_DEVICE_STATE.
    if (!NT_SUCCESS(status))
        CompleteRequest(request, status, 0, "WdfDeviceEnqueueRequest");
}

} // namespace ksim::detail

KPLAT_API NTSTATUS WdfIoQueueCreate(WDFDEVICE deviceHandle, PWDF_IO_QUEUE_CONFIG config,
                                    PWDF_OBJECT_ATTRIBUTES attributes, WDFQUEUE* queueHandle) {
    // Cleared first, so every failure below leaves the caller with a null handle.
    if (queueHandle)
        *queueHandle = nullptr;
    CheckIrqlAtMost(DISPATCH_LEVEL, "WdfIoQueueCreate");
    auto device = FxGet<FxDevice>(deviceHandle, FxType::Device, "WdfIoQueueCreate");
    if (!device)
        return STATUS_INVALID_HANDLE;
    if (!config || config->Size != sizeof(WDF_IO_QUEUE_CONFIG) ||
        config->DispatchType <= WdfIoQueueDispatchInvalid ||
        config->DispatchType >= WdfIoQueueDispatchMax)
        return STATUS_INVALID_PARAMETER;
    if (SimFaults::ShouldFail("WdfIoQueueCreate"))
        return STATUS_INSUFFICIENT_RESOURCES;
    auto queue = std::make_shared<FxQueue>();
    queue->device = device;
    queue->config = *config;
    // Anything but an explicit WdfFalse counts as power-managed, including WdfUseDefault.
    queue->powerManaged = config->PowerManaged != WdfFalse;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        // Checked before registration, so a refused second default queue leaves nothing to undo.
        if (config->DefaultQueue && device->defaultQueue.lock())
            return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS status = FxRegister(queue, attributes, device.get(), "WdfIoQueueCreate");
    if (!NT_SUCCESS(status))
        return status;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        // The device's list holds weak references and does not keep the queue alive; QueuesOf
        // skips entries that have expired.
        device->queues.push_back(queue);
        if (config->DefaultQueue)
            device->defaultQueue = queue;
    }
    if (queueHandle)
        *queueHandle = static_cast<WDFQUEUE>(queue->Handle());
    return STATUS_SUCCESS;
}

// Hands the oldest pending request to the driver without calling a handler. A paused queue answers
// STATUS_WDF_PAUSED even when it is empty, because power is checked before the pending list.
KPLAT_API NTSTATUS WdfIoQueueRetrieveNextRequest(WDFQUEUE queueHandle, WDFREQUEST* out) {
    *out = nullptr;
    CheckIrqlAtMost(DISPATCH_LEVEL, "WdfIoQueueRetrieveNextRequest");
    auto queue = FxGet<FxQueue>(queueHandle, FxType::Queue, "WdfIoQueueRetrieveNextRequest");
    if (!queue)
        return STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(FxLock());
    if (queue->config.DispatchType != WdfIoQueueDispatchManual)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (PausedForPowerLocked(*queue))
        return STATUS_WDF_PAUSED;
    if (queue->pending.empty())
        return STATUS_NO_MORE_ENTRIES;
    auto request = queue->pending.front();
    queue->pending.pop_front();
    request->state = RequestState::Presented;
    request->queue = queue;
    queue->Own(request.get());
    *out = static_cast<WDFREQUEST>(request->Handle());
    return STATUS_SUCCESS;
}

// Moves a driver-owned request to another queue. Every refusal comes before the request is
// detached, so after a failure its ownership is unchanged.
KPLAT_API NTSTATUS WdfRequestForwardToIoQueue(WDFREQUEST requestHandle, WDFQUEUE queueHandle) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "WdfRequestForwardToIoQueue");
    auto request = FxGet<FxRequest>(requestHandle, FxType::Request, "WdfRequestForwardToIoQueue");
    auto queue = FxGet<FxQueue>(queueHandle, FxType::Queue, "WdfRequestForwardToIoQueue");
    if (!request || !queue)
        return STATUS_INVALID_HANDLE;
    // The queue may refuse (stopping, purging, out of resources); the request stays the
    // driver's.
    if (SimFaults::ShouldFail("WdfRequestForwardToIoQueue"))
        return STATUS_INVALID_DEVICE_STATE;
    std::shared_ptr<FxQueue> source;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        if (request->state != RequestState::Presented || !request->systemRequest) {
            SimVerifier::Report(SimCheck::RequestNotOwned,
                                Format("WdfRequestForwardToIoQueue: request %p is not owned by the "
                                       "driver",
                                       static_cast<void*>(requestHandle)));
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        if (request->cancelable)
            return STATUS_INVALID_DEVICE_REQUEST;
        if (queue->deleted)
            return STATUS_INVALID_DEVICE_STATE;
        // Empty when the request comes straight from the caller-context callback and has not been
        // in a queue; there is then nothing to disown.
        source = request->queue.lock();
        if (source == queue)
            return STATUS_INVALID_DEVICE_REQUEST;
        if (source)
            source->Disown(request.get());
        request->queue.reset();
    }
    if (source) {
        std::lock_guard<std::mutex> lock(Sched().mutex);
        // The request has left the source queue, which may be all that a purge or power-down of
        // that queue is waiting for.
        Sched().NotifyLocked();
    }
    // The target's handler may run inside this call, so the request can already be completed when
    // the driver gets the result.
    QueueRequest(queue, request);
    // A sequential source presents nothing while it has a request out, so its next held request
    // can go now.
    if (source && source->config.DispatchType == WdfIoQueueDispatchSequential)
        DispatchHeld(source);
    return STATUS_SUCCESS;
}

// Returns a request to the front of the manual queue it came from, so it is the next one
// retrieved. With B and C pending, requeueing A gives A, B, C.
KPLAT_API NTSTATUS WdfRequestRequeue(WDFREQUEST requestHandle) {
    auto request = FxGet<FxRequest>(requestHandle, FxType::Request, "WdfRequestRequeue");
    if (!request)
        return STATUS_INVALID_HANDLE;
    std::shared_ptr<FxQueue> queue;
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        queue = request->queue.lock();
        if (!queue || request->state != RequestState::Presented ||
            queue->config.DispatchType != WdfIoQueueDispatchManual)
            return STATUS_INVALID_DEVICE_REQUEST;
        queue->Disown(request.get());
        if (request->cancelled) {
            // Owned again so that FinishCancelOnQueue finds the request as it does on its other
            // paths. The driver still gets success, since the request has left its hands either
            // way.
            queue->Own(request.get()); // cancelled while the driver held it
            cancelled = true;
        } else {
            request->state = RequestState::Queued;
            queue->pending.push_front(request);
        }
    }
    {
        std::lock_guard<std::mutex> lock(Sched().mutex);
        Sched().NotifyLocked();
    }
    if (cancelled)
        FinishCancelOnQueue(queue, request);
    return STATUS_SUCCESS;
}

// Answers EvtIoStop. Without requeue the driver keeps the request and gets EvtIoResume for it
// later; with requeue the request goes back to the queue.
KPLAT_API VOID WdfRequestStopAcknowledge(WDFREQUEST requestHandle, BOOLEAN requeue) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "WdfRequestStopAcknowledge");
    auto request = FxGet<FxRequest>(requestHandle, FxType::Request, "WdfRequestStopAcknowledge");
    if (!request)
        return;
    std::shared_ptr<FxQueue> queue;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        queue = request->queue.lock();
        if (!queue || request->state != RequestState::Presented || !request->stopNotified) {
            SimVerifier::Report(SimCheck::RequestNotOwned,
                                Format("WdfRequestStopAcknowledge: request %p is not one the "
                                       "framework asked to stop (EvtIoStop)",
                                       static_cast<void*>(requestHandle)));
            return;
        }
        if (!requeue) {
            // The request stays owned, but StallingLocked no longer counts it, so the power-down
            // can go on.
            request->stopAcknowledged = true;
        } else if (request->cancelable) {
            SimVerifier::Report(SimCheck::CancelMisuse,
                                Format("WdfRequestStopAcknowledge: request %p is requeued while "
                                       "still cancelable; unmark it first",
                                       static_cast<void*>(requestHandle)));
            return;
        } else {
            queue->Disown(request.get());
            request->state = RequestState::Queued;
            // Goes to the front, ahead of requests that arrived later. The power check keeps it
            // there until the device is back in D0.
            queue->pending.push_front(request);
        }
    }
    std::lock_guard<std::mutex> lock(Sched().mutex);
    // Wakes the wait in StopPowerManagedQueues, which then counts again.
    Sched().NotifyLocked();
}

KPLAT_API NTSTATUS WdfIoQueueRetrieveRequestByFileObject(WDFQUEUE queueHandle,
                                                         WDFFILEOBJECT fileHandle,
                                                         WDFREQUEST* out) {
    *out = nullptr;
    CheckIrqlAtMost(DISPATCH_LEVEL, "WdfIoQueueRetrieveRequestByFileObject");
    auto queue = FxGet<FxQueue>(queueHandle, FxType::Queue, "WdfIoQueueRetrieveRequestByFileObject");
    auto file = FxGet<FxFile>(fileHandle, FxType::File, "WdfIoQueueRetrieveRequestByFileObject");
    if (!queue || !file)
        return STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(FxLock());
    if (queue->config.DispatchType != WdfIoQueueDispatchManual)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (PausedForPowerLocked(*queue))
        return STATUS_WDF_PAUSED;
    // Takes the oldest request of the given file and leaves the others in order. With A of file 1,
    // B of file 2 and C of file 1 pending, asking for file 2 returns B and leaves A, C.
    for (auto it = queue->pending.begin(); it != queue->pending.end(); ++it) {
        if ((*it)->file.lock() != file)
            continue;
        // Copied before the erase, which destroys the list's own reference and invalidates the
        // iterator.
        auto request = *it;
        queue->pending.erase(it);
        request->state = RequestState::Presented;
        request->queue = queue;
        queue->Own(request.get());
        *out = static_cast<WDFREQUEST>(request->Handle());
        return STATUS_SUCCESS;
    }
    return STATUS_NO_MORE_ENTRIES;
}

KPLAT_API VOID WdfIoQueuePurgeSynchronously(WDFQUEUE queueHandle) {
    // Stricter than the other queue calls because the purge can block until the driver returns its
    // requests.
    CheckIrqlAtMost(PASSIVE_LEVEL, "WdfIoQueuePurgeSynchronously");
    auto queue = FxGet<FxQueue>(queueHandle, FxType::Queue, "WdfIoQueuePurgeSynchronously");
    if (queue)
        PurgeQueue(queue, "WdfIoQueuePurgeSynchronously");
}

KPLAT_API VOID WdfIoQueueStart(WDFQUEUE queueHandle) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "WdfIoQueueStart");
    auto queue = FxGet<FxQueue>(queueHandle, FxType::Queue, "WdfIoQueueStart");
    // DispatchHeld applies the usual conditions, so this presents nothing on a manual queue or on
    // a power-managed one outside D0.
    if (queue)
        DispatchHeld(queue);
}

KPLAT_API WDFQUEUE WdfDeviceGetDefaultQueue(WDFDEVICE deviceHandle) {
    auto device = FxGet<FxDevice>(deviceHandle, FxType::Device, "WdfDeviceGetDefaultQueue");
    if (!device)
        return nullptr;
    std::lock_guard<std::mutex> lock(FxLock());
    auto queue = device->defaultQueue.lock();
    return queue ? static_cast<WDFQUEUE>(queue->Handle()) : nullptr;
}

KPLAT_API WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE queueHandle) {
    auto queue = FxGet<FxQueue>(queueHandle, FxType::Queue, "WdfIoQueueGetDevice");
    if (!queue)
        return nullptr;
    auto device = queue->device.lock();
    return device ? static_cast<WDFDEVICE>(device->Handle()) : nullptr;
}

// Sends a request from the caller-context callback to the default queue. On failure the request is
// not completed here: SubmitIo does that on its direct path, and a driver calling from its
// callback must handle the status itself.
KPLAT_API NTSTATUS WdfDeviceEnqueueRequest(WDFDEVICE deviceHandle, WDFREQUEST requestHandle) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "WdfDeviceEnqueueRequest");
    auto device = FxGet<FxDevice>(deviceHandle, FxType::Device, "WdfDeviceEnqueueRequest");
    auto request = FxGet<FxRequest>(requestHandle, FxType::Request, "WdfDeviceEnqueueRequest");
    if (!device || !request)
        return STATUS_INVALID_HANDLE;
    std::shared_ptr<FxQueue> queue;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        // A request that already belongs to a queue has passed this stage, so enqueueing it a
        // second time is reported.
        if (request->state != RequestState::Presented || request->queue.lock()) {
            SimVerifier::Report(SimCheck::RequestNotOwned,
                                "WdfDeviceEnqueueRequest: the request is not in the caller-context "
                                "callback");
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        queue = device->defaultQueue.lock();
        if (!queue || queue->deleted || device->pnp == PnpState::Removed)
            return STATUS_INVALID_DEVICE_STATE;
    }
    QueueRequest(queue, request);
    return STATUS_SUCCESS;
}

namespace ksim {

// Applies to all queues, from the next callback on; one that is already running keeps the mode it
// started with.
void SimFramework::SetRaisedPresentation(bool on) { g_raisedPresentation.store(on); }
bool SimFramework::RaisedPresentation() { return g_raisedPresentation.load(); }

} // namespace ksim
