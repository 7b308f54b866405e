// The I/O manager: device objects and stacks, IRPs, their dispatch, completion and cancel.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "IoManagerInternal.h"
#include "SimInternal.h"
#include "ksim/Faults.h"
#include "ksim/Process.h"

using namespace ksim;
using namespace ksim::detail;

namespace ksim::detail {

// Carries IRPs down and up device stacks and checks how drivers treat them. AllocateIrp pairs each
// IRP with a record; IofCallDriver steps one location down and calls the dispatch routine;
// IofCompleteRequest steps back up through the completion routines, and FinishAtTop ends the IRP
// according to its kind. The lists of IRPs, devices and pending deletions sit in one shared state
// under a recursive mutex, which is not held here while dispatch, completion or cancel routines
// run. Misuse goes to SimVerifier, mostly without stopping the caller.
IoState& Io() {
    static IoState state;
    return state;
}

// Compares addresses without reading the IRP, so a stale pointer can be looked up. The returned
// reference keeps the record usable after ReleaseIrp.
std::shared_ptr<IrpRecord> FindIrp(PIRP irp) {
    IoState& io = Io();
    std::lock_guard<std::recursive_mutex> lock(io.mutex);
    for (auto& r : io.irps)
        if (r->irp == irp)
            return r;
    return nullptr;
}

PIRP AllocateIrp(CCHAR stackSize, IrpKind kind, std::shared_ptr<IrpRecord>* record) {
    if (stackSize < 1)
        stackSize = 1;
    // One spare location below the first takes what a driver writes to a next location
    // that does not exist; IofCallDriver then reports it.
    size_t bytes = sizeof(IRP) + static_cast<size_t>(stackSize + 1) * sizeof(IO_STACK_LOCATION);
    void* memory = ::operator new(bytes, std::nothrow);
    if (memory == nullptr)
        return nullptr;
    memset(memory, 0, bytes);
    auto* irp = static_cast<PIRP>(memory);
    irp->Size = static_cast<USHORT>(bytes);
    irp->Type = 6;
    irp->StackCount = stackSize;
    // Starts one above the top location, since the sender owns none. With a stack size of 2, this
    // is 3, the usable locations are 2 and 1, and location 0 is the spare.
    irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
    // Location n sits at slot n behind the header, so this pointer and CurrentLocation must move
    // together.
    irp->Tail.Overlay.CurrentStackLocation =
        reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + 1 + stackSize;
    auto r = std::make_shared<IrpRecord>();
    r->kind = kind;
    r->irp = irp;
    r->stackCount = stackSize;
    r->processId = SimProcess::CurrentId();
    // Sized so that CurrentLocation is a direct index: a stack size of 2 gives indices 0 to 3.
    r->marked.assign(stackSize + 2, 0);
    r->returnedPending.assign(stackSize + 2, 0);
    IoState& io = Io();
    {
        std::lock_guard<std::recursive_mutex> lock(io.mutex);
        r->serial = io.nextSerial++;
        // From here on, RequireIrp accepts the pointer as a live IRP.
        io.irps.push_back(r);
    }
    irp->SimIrp = r.get();
    if (record)
        *record = r;
    return irp;
}

// Frees only the IRP and its locations; buffers and MDLs are up to the caller.
void ReleaseIrp(PIRP irp) {
    IoState& io = Io();
    {
        // The record goes before the memory. The other way round, a new IRP at the same address
        // could lose its record here.
        std::lock_guard<std::recursive_mutex> lock(io.mutex);
        io.irps.erase(std::remove_if(io.irps.begin(), io.irps.end(),
                                     [irp](const auto& r) { return r->irp == irp; }),
                      io.irps.end());
    }
    ::operator delete(irp);
}

size_t LiveIrps() {
    IoState& io = Io();
    std::lock_guard<std::recursive_mutex> lock(io.mutex);
    return io.irps.size();
}

size_t LiveDeviceObjects(PDRIVER_OBJECT driver) {
    IoState& io = Io();
    std::lock_guard<std::recursive_mutex> lock(io.mutex);
    return static_cast<size_t>(std::count_if(io.devices.begin(), io.devices.end(),
                                             [driver](PDEVICE_OBJECT d) {
                                                 return driver == nullptr || d->DriverObject == driver;
                                             }));
}

} // namespace ksim::detail

namespace {

// The reporting form of FindIrp, for entry points where a driver passes the IRP; callers must
// handle a null result.
std::shared_ptr<IrpRecord> RequireIrp(PIRP irp, const char* function) {
    auto r = irp ? FindIrp(irp) : nullptr;
    if (!r)
        SimVerifier::Report(SimCheck::IrpMisuse, Format("%s: %p is not a live IRP", function, irp));
    return r;
}

// A dispatch routine that returned STATUS_PENDING for location `index` must have marked it
// by the time completion unwinds past it (record lock held).
void CheckPendingMarkedLocked(IrpRecord& r, int index) {
    // Runs from both sides, the return of the dispatch routine and the completion, because either
    // can come last. Clearing the flag keeps one omission from being reported twice.
    if (r.returnedPending[index] && !r.marked[index]) {
        r.returnedPending[index] = 0;
        SimVerifier::Report(SimCheck::IrpNotMarkedPending,
                            Format("IRP %llu: STATUS_PENDING returned at stack location %d "
                                   "without IoMarkIrpPending",
                                   static_cast<unsigned long long>(r.serial), index));
    }
}

// The I/O manager's part of a built request: output copied back, status block written,
// event set, IRP freed.
void FinishBuilt(PIRP irp, const std::shared_ptr<IrpRecord>& r) {
    if (r->copyBack && r->outputBuffer && irp->AssociatedIrp.SystemBuffer &&
        NT_SUCCESS(irp->IoStatus.Status)) {
        // Never more than the caller's buffer holds: Information 20 with an output of 16 copies
        // 16.
        size_t n = std::min<size_t>(irp->IoStatus.Information, r->outputLength);
        memcpy(r->outputBuffer, irp->AssociatedIrp.SystemBuffer, n);
    }
    // Status and output must be in place before the event is set, as the waiter reads them right
    // away.
    if (irp->UserIosb)
        *irp->UserIosb = irp->IoStatus;
    if (irp->MdlAddress)
        IoFreeMdl(irp->MdlAddress);
    if (r->ownsSystemBuffer)
        free(irp->AssociatedIrp.SystemBuffer);
    // Read out before the IRP is freed. The event is set last because the waiter may then drop the
    // event, the status block and the output buffer.
    PKEVENT event = irp->UserEvent;
    ReleaseIrp(irp);
    if (event)
        KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

void FinishAtTop(PIRP irp, const std::shared_ptr<IrpRecord>& r) {
    switch (r->kind) {
    case IrpKind::Driver:
    case IrpKind::Framework:
        // Only reported: the IRP is not freed here and still belongs to whoever allocated it.
        SimVerifier::Report(SimCheck::IrpMisuse,
                            Format("IRP %llu from IoAllocateIrp completed past its top location "
                                   "(no completion routine kept it)",
                                   static_cast<unsigned long long>(r->serial)));
        break;
    case IrpKind::Built: {
        bool defer;
        {
            std::lock_guard<std::recursive_mutex> lock(Io().mutex);
            // While an IofCallDriver for this IRP is still on some stack, finishing is left to the
            // last of them, so the IRP is not freed under a dispatch routine that has yet to
            // return.
            defer = r->activeCalls > 0;
            r->finishDeferred = defer;
        }
        if (!defer)
            FinishBuilt(irp, r);
        break;
    }
    case IrpKind::Host:
        // The callback takes over the IRP, including its release.
        if (r->onFinish)
            r->onFinish(irp);
        break;
    }
}

} // namespace

KPLAT_API NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING,
                                  DEVICE_TYPE type, ULONG characteristics, BOOLEAN,
                                  PDEVICE_OBJECT* device) {
    CheckIrqlAtMost(PASSIVE_LEVEL, "IoCreateDevice");
    *device = nullptr;
    // Comes after the out pointer was nulled, so an injected failure leaves the caller with null
    // too.
    if (SimFaults::ShouldFail("IoCreateDevice"))
        return STATUS_INSUFFICIENT_RESOURCES;
    // The extension lies directly behind the device object in one block, so a single delete frees
    // both.
    size_t bytes = sizeof(DEVICE_OBJECT) + extensionSize;
    void* memory = ::operator new(bytes, std::nothrow);
    if (memory == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    memset(memory, 0, bytes);
    auto* d = static_cast<PDEVICE_OBJECT>(memory);
    d->Type = 3;
    d->Size = static_cast<USHORT>(bytes);
    d->DriverObject = driver;
    d->DeviceType = type;
    d->Characteristics = characteristics;
    // A lone device needs one location; attaching it to a stack raises this.
    d->StackSize = 1;
    // Whoever creates the device clears the flag once it is ready.
    d->Flags = DO_DEVICE_INITIALIZING;
    d->DeviceExtension = extensionSize ? static_cast<PVOID>(d + 1) : nullptr;
    std::lock_guard<std::recursive_mutex> lock(Io().mutex);
    if (driver) {
        // New devices go to the head of the driver's list, so the newest comes first.
        d->NextDevice = driver->DeviceObject;
        driver->DeviceObject = d;
    }
    Io().devices.push_back(d);
    *device = d;
    return STATUS_SUCCESS;
}

KPLAT_API void IoDeleteDevice(PDEVICE_OBJECT device) {
    CheckIrqlAtMost(PASSIVE_LEVEL, "IoDeleteDevice");
    IoState& io = Io();
    std::lock_guard<std::recursive_mutex> lock(io.mutex);
    // Looked up before it is read, so a stale or repeated pointer is reported instead of followed.
    auto it = std::find(io.devices.begin(), io.devices.end(), device);
    if (it == io.devices.end()) {
        SimVerifier::Report(SimCheck::InvalidHandle,
                            Format("IoDeleteDevice: %p is not a device object", device));
        return;
    }
    // From here the device no longer counts as live, even if its memory has to wait in
    // deletePending.
    io.devices.erase(it);
    for (PDEVICE_OBJECT other : io.devices)
        if (other->AttachedDevice == device) {
            SimVerifier::Report(SimCheck::IrpMisuse, "IoDeleteDevice of a device still attached "
                                                     "to the one below (IoDetachDevice first)");
            // Cut the link, or a walk up the stack would run into the deleted device.
            other->AttachedDevice = nullptr;
        }
    if (PDRIVER_OBJECT driver = device->DriverObject) {
        // Walks the links themselves rather than the devices, so the head of the list needs no
        // special case.
        for (PDEVICE_OBJECT* link = &driver->DeviceObject; *link; link = &(*link)->NextDevice)
            if (*link == device) {
                *link = device->NextDevice;
                break;
            }
    }
    // The device above still refers to it until it detaches, as on the platform.
    if (device->AttachedDevice)
        io.deletePending.push_back(device);
    else
        ::operator delete(device);
}

KPLAT_API PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
    CheckIrqlAtMost(PASSIVE_LEVEL, "IoAttachDeviceToDeviceStack");
    if (!source || !target)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(Io().mutex);
    // The target may be any device in the stack; the new one goes on top of all. With one driver
    // already attached to a bus device, that driver's device is returned and the new StackSize is
    // 3.
    PDEVICE_OBJECT top = target;
    while (top->AttachedDevice)
        top = top->AttachedDevice;
    top->AttachedDevice = source;
    // One location more than the device below, so an IRP sized for this device has one for each
    // level down.
    source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    return top;
}

// Takes the lower device, the one IoAttachDeviceToDeviceStack returned, not the one that leaves.
KPLAT_API void IoDetachDevice(PDEVICE_OBJECT target) {
    IoState& io = Io();
    std::lock_guard<std::recursive_mutex> lock(io.mutex);
    if (!target)
        return;
    target->AttachedDevice = nullptr;
    // If the lower device was deleted while something was attached to it, its memory is freed now
    // and the caller must not use it again.
    auto it = std::find(io.deletePending.begin(), io.deletePending.end(), target);
    if (it != io.deletePending.end()) {
        io.deletePending.erase(it);
        ::operator delete(target);
    }
}

KPLAT_API PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "IoAllocateIrp");
    if (SimFaults::ShouldFail("IoAllocateIrp"))
        return nullptr;
    // Marked as the driver's own, which is the only kind IoFreeIrp accepts.
    return AllocateIrp(stackSize, IrpKind::Driver, nullptr);
}

KPLAT_API ULONG IoGetRequestorProcessId(PIRP irp) {
    auto r = RequireIrp(irp, "IoGetRequestorProcessId");
    // Zero stands for an IRP that is not live, which has been reported.
    return r ? r->processId : 0;
}

KPLAT_API void IoFreeIrp(PIRP irp) {
    auto r = RequireIrp(irp, "IoFreeIrp");
    if (!r)
        return;
    // The other kinds are released elsewhere, as FinishBuilt does for built requests; freeing them
    // here too would release them twice.
    if (r->kind != IrpKind::Driver) {
        SimVerifier::Report(SimCheck::IrpMisuse,
                            "IoFreeIrp of an IRP the I/O manager owns (built or system request)");
        return;
    }
    if (irp->CancelRoutine)
        SimVerifier::Report(SimCheck::IrpMisuse, "IoFreeIrp of an IRP with a cancel routine set");
    ReleaseIrp(irp);
}

KPLAT_API void IoMarkIrpPending(PIRP irp) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    // The flag is what completion turns into PendingReturned; the mark in the record is what the
    // pending check reads.
    location->Control |= SL_PENDING_RETURNED;
    if (auto r = FindIrp(irp)) {
        std::lock_guard<std::recursive_mutex> lock(Io().mutex);
        int index = irp->CurrentLocation;
        if (index >= 1 && index <= r->stackCount)
            r->marked[index] = 1;
    }
}

KPLAT_API NTSTATUS IofCallDriver(PDEVICE_OBJECT device, PIRP irp) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "IofCallDriver");
    auto r = RequireIrp(irp, "IofCallDriver");
    if (!r || !device)
        return STATUS_INVALID_PARAMETER;
    // At location 1 the caller already holds the lowest one. With a stack size of 2, the first two
    // calls pass and a third is refused; the IRP is not completed then and stays with the caller.
    if (irp->CurrentLocation <= 1) {
        SimVerifier::Report(SimCheck::IrpNoStackLocation,
                            Format("IRP %llu passed to a device with no stack location left",
                                   static_cast<unsigned long long>(r->serial)));
        return STATUS_INVALID_DEVICE_STATE;
    }
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
    const int index = irp->CurrentLocation;
    PIO_STACK_LOCATION location = irp->Tail.Overlay.CurrentStackLocation;
    // IoCancelIrp and the completion loop take the device for their callbacks from here.
    location->DeviceObject = device;
    {
        std::lock_guard<std::recursive_mutex> lock(Io().mutex);
        r->activeCalls++;
        // A location can be used again when an IRP is sent down once more, so marks of the earlier
        // pass are wiped.
        r->marked[index] = 0;
        r->returnedPending[index] = 0;
    }
    PDRIVER_DISPATCH dispatch = nullptr;
    if (device->DriverObject && location->MajorFunction <= IRP_MJ_MAXIMUM_FUNCTION)
        dispatch = device->DriverObject->MajorFunction[location->MajorFunction];
    NTSTATUS status;
    if (dispatch) {
        status = dispatch(device, irp);
    } else {
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        irp->IoStatus.Information = 0;
        // Completed on behalf of the missing routine, so that completion routines above still run
        // and the sender hears of the failure.
        IofCompleteRequest(irp, IO_NO_INCREMENT);
        status = STATUS_INVALID_DEVICE_REQUEST;
    }
    bool finish = false;
    {
        // The IRP may be freed once dispatch has returned, so only the record is used from here
        // on.
        std::lock_guard<std::recursive_mutex> lock(Io().mutex);
        if (status == STATUS_PENDING) {
            r->returnedPending[index] = 1;
            // Completion has already passed this location, so the check falls to this side;
            // otherwise IofCompleteRequest makes it later.
            if (r->unwoundTo >= index)
                CheckPendingMarkedLocked(*r, index);
        }
        // With two nested calls the count drops to 1 in the inner and 0 in the outer, and the
        // outer one finishes a built request whose end was deferred.
        if (--r->activeCalls == 0 && r->finishDeferred) {
            r->finishDeferred = false;
            finish = true;
        }
    }
    if (finish)
        FinishBuilt(irp, r);
    return status;
}

KPLAT_API void IofCompleteRequest(PIRP irp, CCHAR) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "IofCompleteRequest");
    auto r = RequireIrp(irp, "IofCompleteRequest");
    if (!r)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(Io().mutex);
        // A driver's own IRP that a completion routine took back at the top is the
        // driver's again: completing it once more is a second completion.
        const bool backWithOwner =
            r->kind == IrpKind::Driver && irp->CurrentLocation > irp->StackCount;
        if (r->completing || r->completed || backWithOwner) {
            SimVerifier::Report(SimCheck::RequestCompletedTwice,
                                Format("IRP %llu completed twice",
                                       static_cast<unsigned long long>(r->serial)));
            return;
        }
        // Bars a second completion while this one unwinds; it is lifted while a completion routine
        // runs.
        r->completing = true;
        // Counts completions, so the loop below can tell whether someone completed the IRP during
        // a routine.
        r->generation++;
    }
    if (irp->CancelRoutine)
        SimVerifier::Report(SimCheck::IrpMisuse, "IRP completed with its cancel routine still set");
    if (irp->IoStatus.Status == STATUS_PENDING)
        SimVerifier::Report(SimCheck::IrpMisuse, "IRP completed with STATUS_PENDING");
    if (r->kind == IrpKind::Built && r->copyBack && NT_SUCCESS(irp->IoStatus.Status) &&
        irp->IoStatus.Information > r->outputLength)
        SimVerifier::Report(SimCheck::BadInformation,
                            Format("IRP completed with %llu bytes for an output of %u",
                                   static_cast<unsigned long long>(irp->IoStatus.Information),
                                   r->outputLength));
    // Unwinds from the current location past the top one. With a StackCount of 2, an IRP completed
    // at location 1 passes 1 and 2 and stops at 3.
    const int top = irp->StackCount + 1;
    while (irp->CurrentLocation < top) {
        const int index = irp->CurrentLocation;
        PIO_STACK_LOCATION location = irp->Tail.Overlay.CurrentStackLocation;
        // Taken from the location being left, so a routine can see whether the driver below
        // returned pending.
        irp->PendingReturned = (location->Control & SL_PENDING_RETURNED) != 0;
        // Step up before the routine runs: a driver stores its routine in the next lower location,
        // and the routine expects its own location to be the current one.
        irp->CurrentLocation++;
        irp->Tail.Overlay.CurrentStackLocation++;
        const NTSTATUS status = irp->IoStatus.Status;
        const UCHAR control = location->Control;
        PIO_COMPLETION_ROUTINE routine = location->CompletionRoutine;
        PVOID context = location->Context;
        // One matching condition is enough: a cancelled IRP that failed also runs a routine set
        // for cancel only.
        const bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                        (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                        (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
        // Cleared so that a reused location does not run an old routine again.
        location->CompletionRoutine = nullptr;
        location->Context = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(Io().mutex);
            // Tells IofCallDriver that completion got this far, in case the dispatch routine
            // returns pending only afterwards.
            r->unwoundTo = std::max(r->unwoundTo, index);
            CheckPendingMarkedLocked(*r, index);
        }
        if (invoke) {
            // The device of the driver that set the routine; null when the sender set it, as it
            // has no location of its own.
            PDEVICE_OBJECT upper = irp->CurrentLocation < top
                                       ? irp->Tail.Overlay.CurrentStackLocation->DeviceObject
                                       : nullptr;
            // While its routine runs, the IRP belongs to the driver that set it: it may
            // hand it on (and someone may complete it again) before the routine returns.
            uint64_t generation;
            {
                std::lock_guard<std::recursive_mutex> lock(Io().mutex);
                generation = r->generation;
                // Lets the routine, or a driver it hands the IRP to, complete it again without a
                // report.
                r->completing = false;
            }
            NTSTATUS result = routine(upper, irp, context);
            // The routine has kept the IRP and may have freed or resent it, so nothing here may
            // touch it any more.
            if (result == STATUS_MORE_PROCESSING_REQUIRED)
                return;
            std::lock_guard<std::recursive_mutex> lock(Io().mutex);
            // Tested on the record alone, because after another completion the IRP itself may be
            // gone. A generation that went from 1 to 2 shows such a completion.
            if (r->generation != generation || r->completing || r->completed) {
                SimVerifier::Report(SimCheck::RequestCompletedTwice,
                                    Format("IRP %llu completed again while a completion routine "
                                           "that let it continue was running",
                                           static_cast<unsigned long long>(r->serial)));
                return;
            }
            r->completing = true;
        } else if (irp->PendingReturned && irp->CurrentLocation < top) {
            // No routine ran for the driver above, so the pending mark is carried up for it. A
            // routine that does run has to do this itself.
            IoMarkIrpPending(irp);
        }
    }
    {
        std::lock_guard<std::recursive_mutex> lock(Io().mutex);
        r->completed = true;
    }
    FinishAtTop(irp, r);
}

namespace {
// One lock for all IRPs, held from setting Cancel until the cancel routine or IoCancelIrp releases
// it.
KSPIN_LOCK g_cancelLock = 0;
}

KPLAT_API void IoAcquireCancelSpinLock(PKIRQL irql) { KeAcquireSpinLock(&g_cancelLock, irql); }
KPLAT_API void IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&g_cancelLock, irql); }

KPLAT_API BOOLEAN IoCancelIrp(PIRP irp) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "IoCancelIrp");
    auto r = RequireIrp(irp, "IoCancelIrp");
    if (!r)
        return FALSE;
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    irp->Cancel = TRUE;
    // Taking the routine out in one exchange means that only one side gets it: this call, or a
    // driver that clears it before completing the IRP.
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (routine) {
        // The routine is entered with the cancel lock held and must release it with this IRQL.
        irp->CancelIrql = irql;
        routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
        return TRUE;
    }
    IoReleaseCancelSpinLock(irql);
    // False says only that no routine was set. Cancel stays TRUE for a driver that looks at it
    // later.
    return FALSE;
}

// Power IRPs are dispatched as they come, with no queue to move on, so there is nothing to do.
KPLAT_API void PoStartNextPowerIrp(PIRP) {}

KPLAT_API PIRP IoBuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID input,
                                             ULONG inputLength, PVOID output, ULONG outputLength,
                                             BOOLEAN internal, PKEVENT event,
                                             PIO_STATUS_BLOCK statusBlock) {
    CheckIrqlAtMost(PASSIVE_LEVEL, "IoBuildDeviceIoControlRequest");
    if (!device || SimFaults::ShouldFail("IoBuildDeviceIoControlRequest"))
        return nullptr;
    std::shared_ptr<IrpRecord> r;
    // A built request belongs to the I/O manager: FinishBuilt frees it, and its creator must not
    // call IoFreeIrp on it.
    PIRP irp = AllocateIrp(device->StackSize, IrpKind::Built, &r);
    if (!irp)
        return nullptr;
    irp->RequestorMode = KernelMode;
    irp->UserIosb = statusBlock;
    irp->UserEvent = event;
    irp->UserBuffer = output;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    // The low two bits hold the transfer method: 0 is buffered, 1 and 2 are direct, 3 is neither.
    const ULONG method = code & 3;
    r->outputBuffer = output;
    r->outputLength = outputLength;
    if (method == 0 || method == 1 || method == 2) {
        // Buffered: one system buffer for both directions; direct: input buffered, output by MDL.
        size_t bytes = method == 0 ? std::max(inputLength, outputLength) : inputLength;
        // For 4 bytes in and 16 out, a buffered request allocates 16 and a direct one 4; with no
        // bytes the system buffer stays null.
        if (bytes) {
            void* system = calloc(1, bytes);
            if (!system) {
                // The request was never sent, so no completion will free it and each failure path
                // has to.
                ReleaseIrp(irp);
                return nullptr;
            }
            if (input && inputLength)
                memcpy(system, input, inputLength);
            irp->AssociatedIrp.SystemBuffer = system;
            r->ownsSystemBuffer = true;
        }
        // Only buffered output needs copying; with the direct methods the driver writes into the
        // caller's buffer through the MDL.
        r->copyBack = method == 0 && outputLength > 0;
        if (method != 0 && output && outputLength) {
            PMDL mdl = IoAllocateMdl(output, outputLength, FALSE, FALSE, nullptr);
            if (!mdl) {
                free(irp->AssociatedIrp.SystemBuffer);
                ReleaseIrp(irp);
                return nullptr;
            }
            // The output is already addressable here, so its own address serves as the mapping.
            // FinishBuilt frees the MDL.
            mdl->MappedSystemVa = output;
            irp->MdlAddress = mdl;
        }
    } else {
        // The driver gets the caller's own pointers, input here and output in UserBuffer, so both
        // must stay valid until completion.
        next->Parameters.DeviceIoControl.Type3InputBuffer = input;
    }
    return irp;
}
