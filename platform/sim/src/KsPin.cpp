// Kernel streaming: pins of the class driver's filters. Creation from a connect request and
// its data format (matched against the pin's ranges), the state walk one step at a time,
// the standard transport's frame queue with its leading edge and clones, Process calls
// (one at a time, asynchronous from a worker, at DISPATCH_LEVEL for pins that ask for it),
// power callbacks and close.
#include <algorithm>
#include <cstring>

#include "IoManagerInternal.h"
#include "KsInternal.h"
#include "SimInternal.h"
#include "ksim/Faults.h"
#include "ksim/IoHost.h"
#include "ksim/Threads.h"

using namespace ksim;
using namespace ksim::detail;

namespace {

// The escaped pair at the front is one backslash, so the name is 39 characters: the array holds 40
// units with its terminator, and 80 / 2 - 1 gives 39. The connect request follows these characters
// directly in the file name.
constexpr char16_t kPinName[] = u"\\{146F1A80-4791-11D0-A5D6-28DB04C10000}";
constexpr size_t kPinNameChars = sizeof(kPinName) / sizeof(char16_t) - 1;

void Misuse(const std::string& what) { SimVerifier::Report(SimCheck::KsStreamPointerMisuse, what); }

// A GUID's fields (4 + 2 + 2 + 8 bytes) fill its 16 bytes without padding, so a bytewise compare
// is exact.
bool GuidIs(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }

// A range's GUID matches the format's when equal or when the range leaves it open.
bool RangeAccepts(const KSDATARANGE& range, const KSDATAFORMAT& format) {
    // The wildcard works one way: GUID_NULL in the range accepts any format GUID, but GUID_NULL in
    // the format does not match a range that names a specific one.
    auto ok = [](const GUID& r, const GUID& f) { return GuidIs(r, GUID_NULL) || GuidIs(r, f); };
    return ok(range.MajorFormat, format.MajorFormat) && ok(range.SubFormat, format.SubFormat) &&
           ok(range.Specifier, format.Specifier);
}

// Steps by the filter's own PinDescriptorSize rather than by sizeof, since a minidriver may embed
// the descriptor in a larger structure; plain array indexing would then land inside the wrong
// entry. The id is not checked here, so callers compare it with PinDescriptorsCount first.
const KSPIN_DESCRIPTOR_EX* PinDescriptorAt(const KSFILTER_DESCRIPTOR* f, ULONG id) {
    auto* base = reinterpret_cast<const UCHAR*>(f->PinDescriptors);
    return reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(base + size_t(id) * f->PinDescriptorSize);
}

bool TakesData(const PinRecord* pin) { return pin->pub.DataFlow == KSPIN_DATAFLOW_IN; }

// Puts a pointer at the start of a frame, or parks it on none with null. Both offsets are cleared
// first, so the direction the pin does not use has Remaining 0 and nothing can be advanced there.
void PointAt(StreamPointerRecord* sp, Frame* frame) {
    sp->frame = frame;
    KSSTREAM_POINTER& p = sp->pub;
    p.Pin = &sp->pin->pub;
    p.OffsetIn = {};
    p.OffsetOut = {};
    p.StreamHeader = frame ? frame->header : nullptr;
    // Offset points into this same record, so a copy of the record needs it set again, as
    // KsStreamPointerClone does.
    p.Offset = TakesData(sp->pin) ? &p.OffsetIn : &p.OffsetOut;
    if (!frame)
        return;
    // A sink pin reads what the client filled in (DataUsed), a source pin may fill the whole frame
    // (FrameExtent). With a FrameExtent of 4096 and a DataUsed of 1000, a sink starts with Count
    // and Remaining at 1000, a source with both at 4096.
    auto* data = static_cast<PUCHAR>(frame->header->Data);
    if (TakesData(sp->pin))
        p.OffsetIn = {data, frame->header->DataUsed, frame->header->DataUsed};
    else
        p.OffsetOut = {data, frame->header->FrameExtent, frame->header->FrameExtent};
}

// Gives null both for the last frame and for a frame that is not in the queue. The queue lock must
// be held.
Frame* NextFrame(PinRecord* pin, Frame* frame) {
    auto it = std::find(pin->frames.begin(), pin->frames.end(), frame);
    if (it == pin->frames.end() || ++it == pin->frames.end())
        return nullptr;
    return *it;
}

// Frames the leading edge left and no clone holds, taken off the queue (queue lock held).
std::vector<Frame*> TakeDoneLocked(PinRecord* pin) {
    std::vector<Frame*> done;
    for (auto it = pin->frames.begin(); it != pin->frames.end();) {
        if ((*it)->passed && (*it)->clones == 0) {
            done.push_back(*it);
            it = pin->frames.erase(it);
        } else {
            ++it;
        }
    }
    return done;
}

// Completes the IRPs and frees the frames. Call it without the queue lock: that mutex is not
// recursive, and a completion that led back into the pin's queue would deadlock.
void CompleteFrames(PinRecord* pin, const std::vector<Frame*>& done, NTSTATUS status) {
    for (Frame* f : done) {
        // The byte count covers the header, plus the data a source pin produced: a frame with 1000
        // bytes used reports sizeof(KSSTREAM_HEADER) + 1000. It is read before completion because
        // the header lies in the IRP's own buffer.
        ULONG_PTR information = sizeof(KSSTREAM_HEADER);
        if (!TakesData(pin))
            information += f->header->DataUsed;
        CompleteKsIrp(f->irp, status, NT_SUCCESS(status) ? information : 0);
        delete f;
    }
}

// Moves a pointer off its frame to the next one (queue lock held).
NTSTATUS LeaveFrameLocked(StreamPointerRecord* sp) {
    PinRecord* pin = sp->pin;
    Frame* frame = sp->frame;
    if (!frame)
        return STATUS_DEVICE_NOT_READY;
    Frame* next = NextFrame(pin, frame);
    if (sp->leadingEdge) {
        // What the minidriver produced is the part of the extent it advanced over: Count 4096 with
        // Remaining 3096 gives DataUsed 1000. This has to precede PointAt, which resets the
        // offsets.
        if (!TakesData(pin))
            frame->header->DataUsed = sp->pub.OffsetOut.Count - sp->pub.OffsetOut.Remaining;
        frame->passed = true;
    } else {
        // The clone's hold moves along with it, so the count on the next frame is raised under the
        // same lock that lowers this one.
        frame->clones--;
        if (next)
            next->clones++;
    }
    PointAt(sp, next);
    if (!next) {
        // The lock ends with the last frame, but the minidriver still owes an unlock. By then
        // QueueFrame may have put the edge on a new, unlocked frame, and ranOff keeps that late
        // unlock from being reported as misuse.
        if (sp->leadingEdge && sp->locked) {
            sp->locked = false;
            sp->ranOff = true;
        }
        return STATUS_DEVICE_NOT_READY;
    }
    return STATUS_SUCCESS;
}

StreamPointerRecord* RecordOfPointer(PKSSTREAM_POINTER p) {
    return reinterpret_cast<StreamPointerRecord*>(p);
}

// Frames still queued at a stop or close: those no clone holds complete as cancelled.
void FlushQueue(PinRecord* pin) {
    std::vector<Frame*> done;
    {
        std::lock_guard<std::mutex> lock(pin->queueLock);
        for (Frame* f : pin->frames)
            f->passed = true;
        pin->leading.locked = false;
        PointAt(&pin->leading, nullptr);
        done = TakeDoneLocked(pin);
    }
    CompleteFrames(pin, done, STATUS_CANCELLED);
}

bool MayProcess(PinRecord* pin) {
    const ULONG flags = pin->pub.Descriptor->Flags;
    // Written by state changes under the control mutex, read here by the processing thread.
    const KSSTATE state = __atomic_load_n(&pin->pub.DeviceState, __ATOMIC_ACQUIRE);
    // RUN qualifies, PAUSE qualifies unless the pin asks for RUN only, and the lower states do
    // not.
    if (state != KSSTATE_RUN && (state != KSSTATE_PAUSE || (flags & KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY)))
        return false;
    // Such a pin is called even with an empty queue, so its Process must cope with a null leading
    // edge.
    if (flags & KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING)
        return true;
    std::lock_guard<std::mutex> lock(pin->queueLock);
    return pin->leading.frame != nullptr;
}

Frame* LeadingFrame(PinRecord* pin) {
    std::lock_guard<std::mutex> lock(pin->queueLock);
    return pin->leading.frame;
}

// Calls Process until it asks for no more: again when asked during a call, or when it
// returned success having moved the leading edge while frames remain.
void RunProcessing(PinRecord* pin) {
    {
        std::lock_guard<std::mutex> lock(pin->processLock);
        if (pin->closing)
            return;
        if (pin->processing) {
            pin->again = true;
            return;
        }
        pin->processing = true;
    }
    const KSPIN_DISPATCH* dispatch = pin->pub.Descriptor->Dispatch;
    const bool atDispatch = pin->pub.Descriptor->Flags & KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING;
    for (;;) {
        {
            // Cleared before MayProcess looks at the state and the queue. A request noted earlier
            // is covered by that look, and one that comes later sets the flag again and causes
            // another round.
            std::lock_guard<std::mutex> lock(pin->processLock);
            pin->again = false;
        }
        bool repeat = false;
        if (dispatch && dispatch->Process && MayProcess(pin)) {
            Frame* before = LeadingFrame(pin);
            // The mutex is taken before the IRQL is raised and dropped after it is lowered, so a
            // wait for KsPinAcquireProcessingMutex's holder happens at the caller's level.
            pin->processMutex.lock();
            KIRQL old = PASSIVE_LEVEL;
            if (atDispatch)
                KeRaiseIrql(DISPATCH_LEVEL, &old);
            NTSTATUS status = dispatch->Process(&pin->pub);
            if (atDispatch)
                KeLowerIrql(old);
            pin->processMutex.unlock();
            Frame* after = LeadingFrame(pin);
            // Progress is required as well as success: a Process that returns STATUS_SUCCESS
            // without moving the edge would otherwise be called forever on the same frame. Another
            // status, STATUS_PENDING included, also ends the rounds unless `again` was set.
            repeat = status == STATUS_SUCCESS && after != nullptr && after != before;
        }
        // The test of `again` and the clearing of `processing` share one lock hold. Were they
        // apart, a request could slip in between, find processing still true, and be lost.
        std::lock_guard<std::mutex> lock(pin->processLock);
        if (!repeat && !pin->again) {
            pin->processing = false;
            return;
        }
    }
}

void StartWorker(PinRecord* pin) {
    // A synchronization event releases one wait and resets itself. Several sets before the worker
    // wakes merge into one wake-up, which is enough because RunProcessing repeats while there is
    // work.
    KeInitializeEvent(&pin->workerWake, SynchronizationEvent, FALSE);
    pin->worker = std::make_unique<SimWorker>([pin] {
        for (;;) {
            KeWaitForSingleObject(&pin->workerWake, Executive, KernelMode, FALSE, nullptr);
            if (pin->workerQuit)
                return;
            RunProcessing(pin);
        }
    });
}

void Unregister(PinRecord* pin) {
    std::lock_guard<std::mutex> lock(Ks().mutex);
    auto& list = Ks().pins;
    list.erase(std::remove(list.begin(), list.end(), pin), list.end());
}

// Called with the filter's control mutex held. From RUN the minidriver sees three calls: to PAUSE,
// to ACQUIRE, to STOP. The queue is flushed after the callback for STOP and before the new state
// is published.
void StepDown(PinRecord* pin) {
    const KSPIN_DISPATCH* dispatch = pin->pub.Descriptor->Dispatch;
    while (pin->pub.DeviceState != KSSTATE_STOP) {
        const KSSTATE from = pin->pub.DeviceState;
        const auto to = static_cast<KSSTATE>(from - 1);
        if (dispatch && dispatch->SetDeviceState)
            dispatch->SetDeviceState(&pin->pub, to, from); // a close goes down regardless
        if (to == KSSTATE_STOP)
            FlushQueue(pin);
        __atomic_store_n(&pin->pub.DeviceState, to, __ATOMIC_RELEASE);
    }
}

} // namespace

namespace ksim::detail {

// Compares addresses without dereferencing the argument, so a pointer to a deleted pin can be
// passed in and gives null unless its address is in use again.
PinRecord* LivePin(PKSPIN pin) {
    std::lock_guard<std::mutex> lock(Ks().mutex);
    for (PinRecord* p : Ks().pins)
        if (&p->pub == pin)
            return p;
    return nullptr;
}

NTSTATUS CreatePin(DeviceRecord*, FilterRecord* filter, PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    // The name is used as a byte carrier: the fixed prefix, then a KSPIN_CONNECT, then the data
    // format. Embedded zero characters are therefore expected, and Length alone marks the end.
    const size_t chars = file->FileName.Length / sizeof(WCHAR);
    if (!file->FileName.Buffer || chars < kPinNameChars)
        return CompleteKsIrp(irp, STATUS_OBJECT_NAME_NOT_FOUND);
    for (size_t i = 0; i < kPinNameChars; ++i)
        if (RtlUpcaseUnicodeChar(file->FileName.Buffer[i]) != RtlUpcaseUnicodeChar(kPinName[i]))
            return CompleteKsIrp(irp, STATUS_OBJECT_NAME_NOT_FOUND);
    const auto* bytes = reinterpret_cast<const UCHAR*>(file->FileName.Buffer + kPinNameChars);
    const size_t length = (chars - kPinNameChars) * sizeof(WCHAR);
    if (length < sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT))
        return CompleteKsIrp(irp, STATUS_INVALID_BUFFER_SIZE);
    // Copied out rather than cast: the prefix takes 78 bytes, so the structures behind it do not
    // sit on their natural alignment.
    KSPIN_CONNECT connect;
    memcpy(&connect, bytes, sizeof(connect));
    KSDATAFORMAT format;
    memcpy(&format, bytes + sizeof(connect), sizeof(format));
    // FormatSize comes from the client and may exceed the fixed part, for formats with a tail. It
    // must cover at least KSDATAFORMAT and fit in what follows the connect structure; the
    // subtraction cannot wrap because of the length check above.
    if (format.FormatSize < sizeof(KSDATAFORMAT) || format.FormatSize > length - sizeof(connect))
        return CompleteKsIrp(irp, STATUS_INVALID_BUFFER_SIZE);
    const KSFILTER_DESCRIPTOR* fd = filter->pub.Descriptor;
    if (connect.PinId >= fd->PinDescriptorsCount)
        return CompleteKsIrp(irp, STATUS_INVALID_PARAMETER);
    const KSPIN_DESCRIPTOR_EX* descriptor = PinDescriptorAt(fd, connect.PinId);
    // Held from the instance count until the pin is in the filter's list and its callbacks have
    // run, so two simultaneous opens cannot both take the last instance. Each early return below
    // has to release it.
    filter->control.Acquire();
    ULONG instances = 0;
    for (PinRecord* p : filter->pins)
        if (p->pub.Id == connect.PinId)
            ++instances;
    if (instances >= descriptor->InstancesPossible) {
        filter->control.Release();
        return CompleteKsIrp(irp, STATUS_UNSUCCESSFUL);
    }
    std::vector<const KSDATARANGE*> matching;
    for (ULONG i = 0; i < descriptor->PinDescriptor.DataRangesCount; ++i)
        if (RangeAccepts(*descriptor->PinDescriptor.DataRanges[i], format))
            matching.push_back(descriptor->PinDescriptor.DataRanges[i]);
    if (matching.empty()) {
        filter->control.Release();
        return CompleteKsIrp(irp, STATUS_NO_MATCH);
    }
    // Injected before anything is allocated, so this failure has just the mutex to undo.
    if (SimFaults::ShouldFail("KsCreatePin")) {
        filter->control.Release();
        return CompleteKsIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
    }
    auto* pin = new PinRecord;
    pin->filter = filter;
    pin->format.assign(bytes + sizeof(connect), bytes + sizeof(connect) + format.FormatSize);
    pin->bag.owner = &filter->control;
    pin->bag.ownerName = "filter control mutex";
    KSPIN& pub = pin->pub;
    pub.Descriptor = descriptor;
    pub.Bag = &pin->bag;
    pub.Context = filter->pub.Context;
    pub.Id = connect.PinId;
    pub.Communication = descriptor->PinDescriptor.Communication;
    pub.ConnectionInterface = connect.Interface;
    pub.ConnectionMedium = connect.Medium;
    pub.ConnectionFormat = reinterpret_cast<PKSDATAFORMAT>(pin->format.data());
    pub.StreamHeaderSize = sizeof(KSSTREAM_HEADER);
    pub.DataFlow = descriptor->PinDescriptor.DataFlow;
    pub.DeviceState = KSSTATE_STOP;
    pub.ClientState = KSSTATE_STOP;
    pin->leading.pin = pin;
    pin->leading.leadingEdge = true;
    PointAt(&pin->leading, nullptr);
    {
        // Registered before the callbacks run, because the KsPin functions a minidriver calls from
        // SetDataFormat or Create look the pin up through LivePin.
        std::lock_guard<std::mutex> lock(Ks().mutex);
        Ks().pins.push_back(pin);
    }
    filter->pins.push_back(pin);
    // The proposed format first (no old format), each matching range in turn; then Create.
    const KSPIN_DISPATCH* dispatch = descriptor->Dispatch;
    NTSTATUS status = STATUS_SUCCESS;
    if (dispatch && dispatch->SetDataFormat) {
        // The first range the minidriver accepts ends the search. If it refuses them all, the
        // status of the last refusal fails the creation and Create is not called.
        for (const KSDATARANGE* range : matching) {
            status = dispatch->SetDataFormat(&pub, nullptr, nullptr, range, nullptr);
            if (NT_SUCCESS(status))
                break;
        }
    }
    if (NT_SUCCESS(status) && dispatch && dispatch->Create)
        status = dispatch->Create(&pub, irp);
    if (!NT_SUCCESS(status)) {
        filter->pins.erase(std::remove(filter->pins.begin(), filter->pins.end(), pin), filter->pins.end());
        filter->control.Release();
        FreeBag(pin->bag);
        Unregister(pin);
        delete pin;
        return CompleteKsIrp(irp, status);
    }
    filter->control.Release();
    // Started after the callbacks have succeeded, so the failure path above has no thread to stop
    // before it deletes the pin.
    StartWorker(pin);
    // From here on the file leads to the pin: KsGetPinFromIrp and KsGetFilterFromIrp read the kind
    // from this header.
    file->FsContext = &pin->header;
    return CompleteKsIrp(irp, STATUS_SUCCESS);
}

NTSTATUS ClosePin(PinRecord* pin, PIRP irp) {
    FilterRecord* filter = pin->filter;
    filter->control.Acquire();
    StepDown(pin);
    // Released before the worker is joined; a Process call that is waiting for the control mutex
    // could otherwise never finish, and neither could the join.
    filter->control.Release();
    {
        std::lock_guard<std::mutex> lock(pin->processLock);
        pin->closing = true;
    }
    // Set before the event, so the worker woken by it sees the flag and returns instead of waiting
    // again.
    pin->workerQuit = true;
    KeSetEvent(&pin->workerWake, IO_NO_INCREMENT, FALSE);
    pin->worker->Join();
    pin->processMutex.lock(); // a Process call still running in another thread ends first
    pin->processMutex.unlock();
    filter->control.Acquire();
    const KSPIN_DISPATCH* dispatch = pin->pub.Descriptor->Dispatch;
    if (dispatch && dispatch->Close)
        dispatch->Close(&pin->pub, irp);
    filter->pins.erase(std::remove(filter->pins.begin(), filter->pins.end(), pin), filter->pins.end());
    filter->control.Release();
    FreeBag(pin->bag);
    std::vector<StreamPointerRecord*> clones;
    {
        std::lock_guard<std::mutex> lock(pin->queueLock);
        // Taken out under the lock, then released below. Dropping their holds lets the second
        // FlushQueue complete frames that the one in StepDown had to leave.
        clones.swap(pin->clones);
    }
    if (!clones.empty())
        Misuse(Format("pin closed with %zu stream pointer clones alive", clones.size()));
    for (StreamPointerRecord* c : clones) {
        if (c->frame)
            c->frame->clones--;
        delete c;
    }
    FlushQueue(pin);
    // Left until after Close and FreeBag, so the pin can still be looked up while they run.
    Unregister(pin);
    delete pin;
    return CompleteKsIrp(irp, STATUS_SUCCESS);
}

NTSTATUS SetPinState(PinRecord* pin, KSSTATE to) {
    if (to < KSSTATE_STOP || to > KSSTATE_RUN)
        return STATUS_INVALID_PARAMETER;
    FilterRecord* filter = pin->filter;
    const KSPIN_DISPATCH* dispatch = pin->pub.Descriptor->Dispatch;
    NTSTATUS status = STATUS_SUCCESS;
    filter->control.Acquire();
    // Shows the target during the walk and is set back to the state actually reached afterwards.
    // Going from STOP to RUN with a failure at PAUSE leaves both states at ACQUIRE.
    pin->pub.ClientState = to;
    while (pin->pub.DeviceState != to) {
        const KSSTATE from = pin->pub.DeviceState;
        const auto next = static_cast<KSSTATE>(from < to ? from + 1 : from - 1);
        if (dispatch && dispatch->SetDeviceState)
            status = dispatch->SetDeviceState(&pin->pub, next, from);
        if (!NT_SUCCESS(status))
            break;
        if (next == KSSTATE_STOP)
            FlushQueue(pin);
        // Published after the callback succeeded, so during the callback DeviceState still shows
        // the old state. The release store pairs with the acquire load in MayProcess.
        __atomic_store_n(&pin->pub.DeviceState, next, __ATOMIC_RELEASE);
    }
    pin->pub.ClientState = pin->pub.DeviceState;
    const bool processing = pin->pub.DeviceState >= KSSTATE_PAUSE;
    filter->control.Release();
    // Done after the control mutex is released, since Process may run right here on this thread.
    // Frames queued before the pin reached PAUSE get their first call this way.
    if (processing)
        KsPinAttemptProcessing(&pin->pub, (pin->pub.Descriptor->Flags & KSPIN_FLAG_ASYNCHRONOUS_PROCESSING) != 0);
    return status;
}

NTSTATUS QueueFrame(PinRecord* pin, PIRP irp, bool write) {
    PIO_STACK_LOCATION l = IoGetCurrentIrpStackLocation(irp);
    const ULONG inLength = l->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outLength = l->Parameters.DeviceIoControl.OutputBufferLength;
    auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    // The header must arrive as input in both directions, while the frame may take up the larger
    // of the two lengths: a read can pass the header alone as input and offer the data room as
    // output.
    const ULONG length = std::max(inLength, outLength);
    if (!buffer || inLength < sizeof(KSSTREAM_HEADER))
        return CompleteKsIrp(irp, STATUS_INVALID_BUFFER_SIZE);
    auto* header = reinterpret_cast<PKSSTREAM_HEADER>(buffer);
    if (header->Size != sizeof(KSSTREAM_HEADER))
        return CompleteKsIrp(irp, STATUS_INVALID_PARAMETER);
    // The subtraction cannot wrap, because length is at least inLength, which was checked to hold
    // a header.
    if (header->FrameExtent > length - sizeof(KSSTREAM_HEADER))
        return CompleteKsIrp(irp, STATUS_INVALID_BUFFER_SIZE);
    if (write != TakesData(pin))
        return CompleteKsIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    if (pin->pub.DeviceState == KSSTATE_STOP)
        return CompleteKsIrp(irp, STATUS_INVALID_DEVICE_STATE);
    // The client's pointer is replaced by the data's place in the system buffer, directly behind
    // the header.
    header->Data = buffer + sizeof(KSSTREAM_HEADER);
    if (!write)
        header->DataUsed = 0;
    // Marked before the frame is queued: once the lock below is dropped, another thread may
    // complete the IRP and free the frame, so neither is touched after that.
    IoMarkIrpPending(irp);
    auto* frame = new Frame;
    frame->irp = irp;
    frame->header = header;
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(pin->queueLock);
        pin->frames.push_back(frame);
        // Empty means that the leading edge has no frame; older frames held by clones may still be
        // in the queue. The edge is put on the new frame here because nothing else moves it off
        // null.
        wasEmpty = pin->leading.frame == nullptr;
        if (wasEmpty)
            PointAt(&pin->leading, frame);
    }
    const ULONG flags = pin->pub.Descriptor->Flags;
    if ((flags & KSPIN_FLAG_INITIATE_PROCESSING_ON_EVERY_ARRIVAL) ||
        (wasEmpty && !(flags & KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING)))
        KsPinAttemptProcessing(&pin->pub, (flags & KSPIN_FLAG_ASYNCHRONOUS_PROCESSING) != 0);
    return STATUS_PENDING;
}

void PowerPins(DeviceRecord* d, bool sleep, DEVICE_POWER_STATE state) {
    std::vector<std::pair<FilterRecord*, PinRecord*>> pins;
    d->mutex.Acquire();
    for (auto& f : d->factories)
        for (FilterRecord* r : f->filters)
            for (PinRecord* p : r->pins)
                pins.emplace_back(r, p);
    d->mutex.Release();
    for (auto [filter, pin] : pins) {
        filter->control.Acquire();
        // Either callback may be null, as both are until the minidriver registers them; such a pin
        // is passed over.
        PFNKSPINPOWER callback = sleep ? pin->sleep : pin->wake;
        if (callback)
            callback(&pin->pub, state);
        filter->control.Release();
    }
}

} // namespace ksim::detail

KPLAT_API PKSFILTER KsPinGetParentFilter(PKSPIN pin) {
    PinRecord* p = LivePin(pin);
    return p ? &p->filter->pub : nullptr;
}

KPLAT_API PKSDEVICE KsPinGetDevice(PKSPIN pin) {
    PinRecord* p = LivePin(pin);
    return p && p->filter->device ? &p->filter->device->pub : nullptr;
}

KPLAT_API PKSFILTER KsGetFilterFromIrp(PIRP irp) {
    PFILE_OBJECT file = irp ? IoGetCurrentIrpStackLocation(irp)->FileObject : nullptr;
    auto* header = file ? static_cast<KsObjectHeader*>(file->FsContext) : nullptr;
    if (!header)
        return nullptr;
    if (header->kind == KsObjectKind::Pin)
        return &reinterpret_cast<PinRecord*>(header)->filter->pub;
    return &reinterpret_cast<FilterRecord*>(header)->pub;
}

KPLAT_API PKSPIN KsGetPinFromIrp(PIRP irp) {
    PFILE_OBJECT file = irp ? IoGetCurrentIrpStackLocation(irp)->FileObject : nullptr;
    auto* header = file ? static_cast<KsObjectHeader*>(file->FsContext) : nullptr;
    if (!header || header->kind != KsObjectKind::Pin)
        return nullptr;
    return &reinterpret_cast<PinRecord*>(header)->pub;
}

KPLAT_API void KsPinAttemptProcessing(PKSPIN pin, BOOLEAN asynchronous) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "KsPinAttemptProcessing");
    PinRecord* p = LivePin(pin);
    if (!p) {
        Misuse("KsPinAttemptProcessing on a pin that does not exist");
        return;
    }
    const bool atDispatch = p->pub.Descriptor->Flags & KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING;
    // Process must run at PASSIVE_LEVEL unless the pin asked for DISPATCH_LEVEL, so a direct call
    // from a raised level goes to the worker too. The event can be set at that level, while
    // RunProcessing could not wait there.
    if (asynchronous || (!atDispatch && KeGetCurrentIrql() > PASSIVE_LEVEL)) {
        KeSetEvent(&p->workerWake, IO_NO_INCREMENT, FALSE);
        return;
    }
    RunProcessing(p);
}

KPLAT_API void KsPinRegisterPowerCallbacks(PKSPIN pin, PFNKSPINPOWER sleep, PFNKSPINPOWER wake) {
    CheckIrqlAtMost(PASSIVE_LEVEL, "KsPinRegisterPowerCallbacks");
    if (PinRecord* p = LivePin(pin)) {
        p->sleep = sleep;
        p->wake = wake;
    }
}

// Keeps Process from starting until the release. The mutex is recursive, so a call from within
// Process on the same thread does not deadlock.
KPLAT_API void KsPinAcquireProcessingMutex(PKSPIN pin) {
    CheckIrqlAtMost(PASSIVE_LEVEL, "KsPinAcquireProcessingMutex");
    if (PinRecord* p = LivePin(pin))
        p->processMutex.lock();
}

KPLAT_API void KsPinReleaseProcessingMutex(PKSPIN pin) {
    if (PinRecord* p = LivePin(pin))
        p->processMutex.unlock();
}

KPLAT_API PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN pin, KSSTREAM_POINTER_STATE state) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "KsPinGetLeadingEdgeStreamPointer");
    PinRecord* p = LivePin(pin);
    if (!p) {
        Misuse("leading edge of a pin that does not exist");
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(p->queueLock);
    // Null is the normal answer when there is nothing to process, and no lock is taken then, so no
    // unlock is due.
    if (!p->leading.frame)
        return nullptr;
    if (state == KSSTREAM_POINTER_STATE_LOCKED) {
        if (p->leading.locked)
            Misuse("leading edge locked twice");
        p->leading.locked = true;
        p->leading.ranOff = false;
    }
    // The address is the same for the pin's whole life; it is the frame and offsets behind it that
    // change as the edge moves.
    return &p->leading.pub;
}

KPLAT_API PKSSTREAM_POINTER KsPinGetFirstCloneStreamPointer(PKSPIN pin) {
    PinRecord* p = LivePin(pin);
    if (!p)
        return nullptr;
    std::lock_guard<std::mutex> lock(p->queueLock);
    return p->clones.empty() ? nullptr : &p->clones.front()->pub;
}

KPLAT_API PKSSTREAM_POINTER KsStreamPointerGetNextClone(PKSSTREAM_POINTER sp) {
    StreamPointerRecord* r = RecordOfPointer(sp);
    PinRecord* p = r->pin;
    std::lock_guard<std::mutex> lock(p->queueLock);
    auto it = std::find(p->clones.begin(), p->clones.end(), r);
    // The leading edge is not in this list, so passing it gives null, as the newest clone does.
    if (it == p->clones.end() || ++it == p->clones.end())
        return nullptr;
    return &(*it)->pub;
}

KPLAT_API NTSTATUS KsStreamPointerClone(PKSSTREAM_POINTER sp, PFNKSSTREAMPOINTER cancel,
                                        ULONG contextSize, PKSSTREAM_POINTER* clone) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "KsStreamPointerClone");
    *clone = nullptr;
    StreamPointerRecord* source = RecordOfPointer(sp);
    PinRecord* p = source->pin;
    if (SimFaults::ShouldFail("KsStreamPointerClone"))
        return STATUS_INSUFFICIENT_RESOURCES;
    std::lock_guard<std::mutex> lock(p->queueLock);
    if (!source->frame) {
        Misuse("clone of a stream pointer without a frame");
        return STATUS_INVALID_PARAMETER;
    }
    auto* c = new StreamPointerRecord;
    c->pin = p;
    c->frame = source->frame;
    // This count keeps the frame's IRP pending after the leading edge has moved on, which lets a
    // minidriver finish a transfer later and complete the frame by deleting the clone.
    c->frame->clones++;
    c->locked = source->locked;
    c->cancel = cancel;
    // The clone starts at the source's current position, not at the start of the frame: with 1000
    // of 4096 bytes consumed it has 3096 remaining, and from then on the two advance
    // independently. Offset and Context still refer to the source after this copy and are replaced
    // below.
    c->pub = source->pub;
    c->pub.Offset = TakesData(p) ? &c->pub.OffsetIn : &c->pub.OffsetOut;
    c->context.assign(contextSize, 0);
    c->pub.Context = contextSize ? c->context.data() : nullptr;
    p->clones.push_back(c);
    *clone = &c->pub;
    return STATUS_SUCCESS;
}

KPLAT_API void KsStreamPointerDelete(PKSSTREAM_POINTER sp) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "KsStreamPointerDelete");
    StreamPointerRecord* r = RecordOfPointer(sp);
    // The leading edge is a member of the pin's record, not an allocation of its own, so it must
    // not reach the delete below.
    if (r->leadingEdge) {
        Misuse("KsStreamPointerDelete of the leading edge");
        return;
    }
    PinRecord* p = r->pin;
    std::vector<Frame*> done;
    {
        std::lock_guard<std::mutex> lock(p->queueLock);
        auto it = std::find(p->clones.begin(), p->clones.end(), r);
        if (it == p->clones.end()) {
            Misuse("KsStreamPointerDelete of a pointer that is not a live clone");
            return;
        }
        p->clones.erase(it);
        if (r->frame)
            r->frame->clones--;
        // If this was the last hold on a frame the leading edge has passed, the frame is done now;
        // if the edge is still on it, it stays queued.
        done = TakeDoneLocked(p);
    }
    delete r;
    CompleteFrames(p, done, STATUS_SUCCESS);
}

KPLAT_API NTSTATUS KsStreamPointerLock(PKSSTREAM_POINTER sp) {
    StreamPointerRecord* r = RecordOfPointer(sp);
    std::lock_guard<std::mutex> lock(r->pin->queueLock);
    if (!r->frame)
        return STATUS_DEVICE_NOT_READY;
    r->locked = true;
    return STATUS_SUCCESS;
}

KPLAT_API void KsStreamPointerUnlock(PKSSTREAM_POINTER sp, BOOLEAN eject) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "KsStreamPointerUnlock");
    StreamPointerRecord* r = RecordOfPointer(sp);
    PinRecord* p = r->pin;
    std::vector<Frame*> done;
    {
        std::lock_guard<std::mutex> lock(p->queueLock);
        if (r->frame && !r->locked && !r->ranOff)
            Misuse("unlock of a stream pointer that is not locked");
        r->ranOff = false;
        // Ejecting gives up the rest of the frame, whatever remains in it, and moves on. With no
        // frame left there is nothing to eject.
        if (eject && r->frame)
            LeaveFrameLocked(r);
        r->locked = false;
        done = TakeDoneLocked(p);
    }
    CompleteFrames(p, done, STATUS_SUCCESS);
}

KPLAT_API NTSTATUS KsStreamPointerAdvanceOffsets(PKSSTREAM_POINTER sp, ULONG inUsed, ULONG outUsed,
                                                 BOOLEAN eject) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "KsStreamPointerAdvanceOffsets");
    StreamPointerRecord* r = RecordOfPointer(sp);
    PinRecord* p = r->pin;
    std::vector<Frame*> done;
    NTSTATUS status = STATUS_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(p->queueLock);
        if (!r->frame || !r->locked) {
            Misuse("advance of a stream pointer that is not locked on a frame");
            return STATUS_DEVICE_NOT_READY;
        }
        KSSTREAM_POINTER& s = r->pub;
        // The unused direction has Remaining 0, so any count given for it is reported as well.
        // Counts are then cut to what remains: 120 on a frame with 100 left advances 100, which
        // uses the frame up.
        if (inUsed > s.OffsetIn.Remaining || outUsed > s.OffsetOut.Remaining) {
            Misuse(Format("advance by %u/%u bytes past the frame's %u/%u remaining", inUsed, outUsed,
                          s.OffsetIn.Remaining, s.OffsetOut.Remaining));
            inUsed = std::min(inUsed, s.OffsetIn.Remaining);
            outUsed = std::min(outUsed, s.OffsetOut.Remaining);
        }
        s.OffsetIn.Data += inUsed;
        s.OffsetIn.Remaining -= inUsed;
        s.OffsetOut.Data += outUsed;
        s.OffsetOut.Remaining -= outUsed;
        // A used-up frame is left without eject being asked for. The pointer stays locked when
        // there is a next frame, so a minidriver can go on advancing through the queue under one
        // lock.
        if (eject || s.Offset->Remaining == 0)
            status = LeaveFrameLocked(r);
        done = TakeDoneLocked(p);
    }
    CompleteFrames(p, done, STATUS_SUCCESS);
    return status;
}

KPLAT_API void KsStreamPointerAdvanceOffsetsAndUnlock(PKSSTREAM_POINTER sp, ULONG inUsed,
                                                      ULONG outUsed, BOOLEAN eject) {
    KsStreamPointerAdvanceOffsets(sp, inUsed, outUsed, eject);
    // The advance has already ejected if asked to; passing eject on here would drop the next frame
    // as well.
    KsStreamPointerUnlock(sp, FALSE);
}

KPLAT_API NTSTATUS _KsEdit(KSOBJECT_BAG objectBag, PVOID* pointer, ULONG newSize, ULONG oldSize,
                           ULONG tag) {
    CheckIrqlAtMost(PASSIVE_LEVEL, "_KsEdit");
    auto* bag = static_cast<Bag*>(objectBag);
    if (!bag || !pointer)
        return STATUS_INVALID_PARAMETER;
    if (bag->owner && !bag->owner->HeldByCaller())
        SimVerifier::Report(SimCheck::ObjectMutexNotHeld, Format("_KsEdit without the %s", bag->ownerName));
    PVOID old = *pointer;
    // An item already in the bag is this object's private copy, so repeated edits keep the same
    // memory and earlier changes survive.
    for (auto& item : bag->items)
        if (item.first == old)
            return STATUS_SUCCESS; // already the object's own copy
    if (SimFaults::ShouldFail("_KsEdit"))
        return STATUS_INSUFFICIENT_RESOURCES;
    PVOID copy = ExAllocatePool2(POOL_FLAG_NON_PAGED, newSize, tag);
    if (!copy)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Copies no more than both sizes allow: 40 old bytes into 64 copies 40, 64 into 40 also copies
    // 40. A null old pointer simply yields a new block. The caller's pointer changes last, so it
    // is untouched when an allocation fails.
    if (old)
        memcpy(copy, old, std::min(oldSize, newSize));
    bag->items.emplace_back(copy, nullptr);
    *pointer = copy;
    return STATUS_SUCCESS;
}

