// Kernel streaming: the class driver's device level (driver initialisation, AddDevice, the
// PnP and power IRPs, device mutex, object bags) and its filter factories and filters.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "IoManagerInternal.h"
#include "SimInternal.h"
#include "kplat/Ks.h"
#include "ksim/Faults.h"
#include "ksim/IoHost.h"
#include "ksim/KsHost.h"
#include "KsInternal.h"

using namespace ksim;
using namespace ksim::detail;

namespace ksim::detail {

// Plays the class driver for a simulated streaming driver: KsInitializeDriver points the driver's
// entry points here, AddDevice builds a record per device, and KsSimDispatch looks that record up
// and routes each IRP by its major function. Creates match a factory's reference string and make a
// filter, or go on to CreatePin when opened relative to a filter. The global mutex guards the
// driver map and the device list, the device mutex guards factories and their filter lists, and a
// filter's control mutex is held around its Create and Close callbacks. Object bags hold items
// that are freed with their device or filter. Misuse is reported to SimVerifier, and named fault
// points make chosen calls fail.
void OwnedMutex::Acquire() {
    mutex.lock();
    owner = std::this_thread::get_id();
    ++depth;
}

void OwnedMutex::Release() {
    // An unlock by a thread that does not hold the mutex is undefined behaviour in C++, so the
    // call is reported and dropped before depth is touched.
    if (!HeldByCaller()) {
        SimVerifier::Report(SimCheck::ObjectMutexNotHeld, "release of a mutex not held");
        return;
    }
    // The owner is cleared only by the outermost release, and before the unlock. Afterwards
    // another thread may already have stored its own id, which a late clear would wipe out.
    if (--depth == 0)
        owner = std::thread::id();
    mutex.unlock();
}

void FreeBag(Bag& bag) {
    // The list is moved out first, so a free routine that reaches back into the bag cannot disturb
    // this loop. Items go in reverse order of adding, since later ones may rely on earlier ones.
    auto items = std::move(bag.items);
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (it->second)
            it->second(it->first);
        else
            ExFreePool(it->first);
    }
}

KsState& Ks() {
    static KsState state;
    return state;
}

NTSTATUS CompleteKsIrp(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    return SimCompleteIrp(irp, status, information);
}

} // namespace ksim::detail

namespace {

// Filled by KsInitializeDriver, read by KsSimAddDevice and emptied by KsSimUnload, each under the
// global mutex. It keeps only the descriptor's address, so the descriptor must stay valid while
// the driver is loaded.
std::map<PDRIVER_OBJECT, const KSDEVICE_DESCRIPTOR*>& Drivers() {
    static std::map<PDRIVER_OBJECT, const KSDEVICE_DESCRIPTOR*> drivers;
    return drivers;
}

// Takes the global mutex, which is not recursive, so a caller must not hold it already. The lock
// covers only the search: the record returned is not kept alive by it.
DeviceRecord* RecordOf(PDEVICE_OBJECT fdo) {
    std::lock_guard<std::mutex> lock(Ks().mutex);
    for (DeviceRecord* d : Ks().devices)
        if (d->fdo == fdo)
            return d;
    return nullptr;
}

// Compares addresses without reading through the argument, so an unknown device pointer simply
// gives null.
DeviceRecord* RecordOf(PKSDEVICE device) {
    std::lock_guard<std::mutex> lock(Ks().mutex);
    for (DeviceRecord* d : Ks().devices)
        if (&d->pub == device)
            return d;
    return nullptr;
}

// Compares one 16-bit unit at a time after upcasing, so "Wave" equals "WAVE", and two empty
// strings are equal.
bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (RtlUpcaseUnicodeChar(a[i]) != RtlUpcaseUnicodeChar(b[i]))
            return false;
    return true;
}

NTSTATUS Complete(PIRP irp, NTSTATUS status) { return SimCompleteIrp(irp, status); }

NTSTATUS ForwardAndWait(DeviceRecord* d, PIRP irp) {
    return SimForwardIrpAndWait(d->pub.NextDeviceObject, irp);
}

// Skipping hands this driver's own stack location to the device below, so no completion routine
// can be set here, and the IRP must not be touched after the call.
NTSTATUS PassDown(DeviceRecord* d, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(d->pub.NextDeviceObject, irp);
}

// Runs the bag's free routines while the record still exists, then takes it off its factory's
// list. The create and close paths hold the device mutex here because that list is shared.
void FreeFilter(FilterRecord* f) {
    FreeBag(f->bag);
    if (f->factory) {
        auto& list = f->factory->filters;
        list.erase(std::remove(list.begin(), list.end(), f), list.end());
    }
    delete f;
}

// With onlyFreeOnStop set, factories without KSCREATE_ITEM_FREEONSTOP survive, as a device stop
// needs; without it every factory goes, as on removal.
void FreeFactories(DeviceRecord* d, bool onlyFreeOnStop) {
    auto& list = d->factories;
    for (auto it = list.begin(); it != list.end();) {
        if (onlyFreeOnStop && !((*it)->flags & KSCREATE_ITEM_FREEONSTOP)) {
            ++it;
            continue;
        }
        if (!(*it)->filters.empty()) {
            SimVerifier::Report(SimCheck::ObjectLeak,
                                Format("filter factory freed with %zu filters open",
                                       (*it)->filters.size()));
            // FreeFilter removes the filter from this same list, so the loop shrinks it by one
            // each turn and ends. Taking the last one avoids holding an iterator across the erase.
            while (!(*it)->filters.empty())
                FreeFilter((*it)->filters.back());
        }
        it = list.erase(it);
    }
}

// The order matters: filters and bag items are freed while RecordOf can still find the device,
// then the record leaves the list so that no later lookup meets freed memory. Only then is the
// device detached and deleted. It also serves a half-built device whose attach failed, where there
// is nothing to detach.
void DestroyDevice(DeviceRecord* d) {
    FreeFactories(d, false);
    FreeBag(d->bag);
    {
        std::lock_guard<std::mutex> lock(Ks().mutex);
        auto& list = Ks().devices;
        list.erase(std::remove(list.begin(), list.end(), d), list.end());
    }
    if (d->pub.NextDeviceObject)
        IoDetachDevice(d->pub.NextDeviceObject);
    if (d->fdo)
        IoDeleteDevice(d->fdo);
    delete d;
}

// The descriptor and its dispatch table are both optional, so callers check the result and then
// the single callback.
const KSDEVICE_DISPATCH* DispatchOf(DeviceRecord* d) {
    return d->pub.Descriptor ? d->pub.Descriptor->Dispatch : nullptr;
}

NTSTATUS DispatchPnp(DeviceRecord* d, PIRP irp) {
    const KSDEVICE_DISPATCH* dispatch = DispatchOf(d);
    PIO_STACK_LOCATION l = IoGetCurrentIrpStackLocation(irp);
    switch (l->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // Start goes down first, because the devices below must be running before the driver's
        // Start callback uses the hardware. If they fail, neither callback runs and their status
        // completes the IRP.
        NTSTATUS status = ForwardAndWait(d, irp);
        if (NT_SUCCESS(status) && dispatch && dispatch->Start)
            status = dispatch->Start(&d->pub, irp, l->Parameters.StartDevice.AllocatedResourcesTranslated,
                                     l->Parameters.StartDevice.AllocatedResources);
        if (NT_SUCCESS(status)) {
            // Set between the two callbacks, so PostStart already sees a started device while
            // Start does not.
            d->pub.Started = TRUE;
            if (dispatch && dispatch->PostStart)
                status = dispatch->PostStart(&d->pub);
        }
        return Complete(irp, status);
    }
    case IRP_MN_QUERY_STOP_DEVICE:
        if (dispatch && dispatch->QueryStop) {
            // A refusal completes the IRP here and the devices below never see the query.
            // Query-remove works the same way.
            NTSTATUS status = dispatch->QueryStop(&d->pub, irp);
            if (!NT_SUCCESS(status))
                return Complete(irp, status);
        }
        // A PnP IRP that was handled must carry a success status on its way down, since the
        // drivers below may leave the status as they find it.
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(d, irp);
    case IRP_MN_CANCEL_STOP_DEVICE:
        if (dispatch && dispatch->CancelStop)
            dispatch->CancelStop(&d->pub, irp);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(d, irp);
    case IRP_MN_STOP_DEVICE:
        if (dispatch && dispatch->Stop)
            dispatch->Stop(&d->pub, irp);
        // Freeing factories changes the list that creates and closes walk under this mutex. The
        // driver's Stop callback has already run by then, without the mutex.
        d->mutex.Acquire();
        FreeFactories(d, true);
        d->mutex.Release();
        d->pub.Started = FALSE;
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(d, irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
        if (dispatch && dispatch->QueryRemove) {
            NTSTATUS status = dispatch->QueryRemove(&d->pub, irp);
            if (!NT_SUCCESS(status))
                return Complete(irp, status);
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(d, irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        if (dispatch && dispatch->CancelRemove)
            dispatch->CancelRemove(&d->pub, irp);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(d, irp);
    case IRP_MN_SURPRISE_REMOVAL:
        if (dispatch && dispatch->SurpriseRemoval)
            dispatch->SurpriseRemoval(&d->pub, irp);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(d, irp);
    case IRP_MN_REMOVE_DEVICE: {
        // The driver cleans up first, while the stack below is still attached and its bag items
        // still exist.
        if (dispatch && dispatch->Remove)
            dispatch->Remove(&d->pub, irp);
        d->pub.Started = FALSE;
        irp->IoStatus.Status = STATUS_SUCCESS;
        // Waiting brings the IRP back, so the lower devices have finished their removal before
        // this one detaches. The record goes last, and the status is returned from a local
        // variable because the IRP is no longer ours after completion.
        NTSTATUS status = ForwardAndWait(d, irp);
        Complete(irp, status);
        DestroyDevice(d);
        return status;
    }
    default:
        return PassDown(d, irp);
    }
}

NTSTATUS DispatchPower(DeviceRecord* d, PIRP irp) {
    const KSDEVICE_DISPATCH* dispatch = DispatchOf(d);
    PIO_STACK_LOCATION l = IoGetCurrentIrpStackLocation(irp);
    if (l->Parameters.Power.Type == DevicePowerState) {
        DEVICE_POWER_STATE to = l->Parameters.Power.State.DeviceState;
        // Read before the new state is stored, since the comparisons below need both. A set from
        // D0 to D0 touches no pins.
        DEVICE_POWER_STATE from = d->pub.DevicePowerState;
        if (l->MinorFunction == IRP_MN_QUERY_POWER && dispatch && dispatch->QueryPower) {
            NTSTATUS status = dispatch->QueryPower(&d->pub, irp, to, from, PowerSystemWorking,
                                                   PowerSystemWorking, l->Parameters.Power.ShutdownType);
            if (!NT_SUCCESS(status)) {
                // The power manager must be told that the next power IRP may start before this one
                // is completed or passed on, so each path makes the call once.
                PoStartNextPowerIrp(irp);
                return Complete(irp, status);
            }
        }
        if (l->MinorFunction == IRP_MN_SET_POWER) {
            if (dispatch && dispatch->SetPower)
                dispatch->SetPower(&d->pub, irp, to, from);
            d->pub.DevicePowerState = to;
            // Going down, the pins are told before the IRP reaches the devices below, so they stop
            // while the hardware still has power. A move between two low states, such as D2 to D3,
            // does not tell them again.
            if (to != PowerDeviceD0 && from == PowerDeviceD0)
                PowerPins(d, true, to);
            if (to == PowerDeviceD0 && from != PowerDeviceD0) {
                // Powering up: the device below first, then the pins wake.
                PoStartNextPowerIrp(irp);
                NTSTATUS status = ForwardAndWait(d, irp);
                // The pins wake only if the devices below powered up. DevicePowerState already
                // holds the new state even when they did not.
                if (NT_SUCCESS(status))
                    PowerPins(d, false, to);
                return Complete(irp, status);
            }
        }
    }
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(d->pub.NextDeviceObject, irp);
}

// Skips one leading backslash and stops at the next: for "\Wave\x" start is 1 and end is 5, giving
// "Wave". An empty name gives an empty string, which matches a factory created without a reference
// string. Length is in bytes, hence the division.
std::u16string FirstComponent(PFILE_OBJECT file) {
    std::u16string name(file->FileName.Buffer ? file->FileName.Buffer : u"",
                        file->FileName.Length / sizeof(WCHAR));
    size_t start = !name.empty() && name[0] == u'\\' ? 1 : 0;
    size_t end = name.find(u'\\', start);
    return name.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
}

NTSTATUS DispatchCreate(DeviceRecord* d, PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (!file)
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    // An open relative to another file is a pin connect, and is valid only if that file is a
    // filter. The kind in the header is checked before the context is treated as a filter record.
    if (file->RelatedFileObject) {
        auto* parent = static_cast<KsObjectHeader*>(file->RelatedFileObject->FsContext);
        if (!parent || parent->kind != KsObjectKind::Filter)
            return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
        return CreatePin(d, reinterpret_cast<FilterRecord*>(parent), irp);
    }
    std::u16string reference = FirstComponent(file);
    d->mutex.Acquire();
    Factory* factory = nullptr;
    // At most one factory can match, because KsCreateFilterFactory refuses a reference string that
    // differs only in case.
    for (auto& f : d->factories)
        if (EqualNoCase(f->referenceString, reference))
            factory = f.get();
    if (!factory) {
        d->mutex.Release();
        return Complete(irp, STATUS_OBJECT_NAME_NOT_FOUND);
    }
    if (SimFaults::ShouldFail("KsCreateFilter")) {
        d->mutex.Release();
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    }
    auto* filter = new FilterRecord;
    filter->pub.Descriptor = factory->descriptor;
    filter->pub.Bag = &filter->bag;
    filter->pub.Context = d->pub.Context;
    // Lets the bag calls check that the caller holds this filter's control mutex, so Create can
    // add items without a report as it runs under it.
    filter->bag.owner = &filter->control;
    filter->bag.ownerName = "filter control mutex";
    filter->factory = factory;
    filter->device = d;
    factory->filters.push_back(filter);
    // Released before the driver's Create callback, so the callback does not run under the device
    // mutex. The filter is already listed in its factory by then.
    d->mutex.Release();
    NTSTATUS status = STATUS_SUCCESS;
    const KSFILTER_DISPATCH* dispatch = factory->descriptor->Dispatch;
    if (dispatch && dispatch->Create) {
        filter->control.Acquire();
        status = dispatch->Create(&filter->pub, irp);
        filter->control.Release();
    }
    if (!NT_SUCCESS(status)) {
        // A refused filter is taken off the factory's list again, which needs the device mutex.
        // The file's context is set only after success, so no close will look for this filter.
        d->mutex.Acquire();
        FreeFilter(filter);
        d->mutex.Release();
        return Complete(irp, status);
    }
    file->FsContext = filter;
    return Complete(irp, STATUS_SUCCESS);
}

// Searches the device's own filters by address and never reads through the file's context, so a
// foreign context gives null. The caller must hold the device mutex, as the lists may change.
FilterRecord* FilterOfFile(DeviceRecord* d, PFILE_OBJECT file) {
    if (!file || !file->FsContext)
        return nullptr;
    for (auto& f : d->factories)
        for (FilterRecord* r : f->filters)
            if (r == file->FsContext)
                return r;
    return nullptr;
}

PinRecord* PinOfFile(PFILE_OBJECT file) {
    auto* header = file ? static_cast<KsObjectHeader*>(file->FsContext) : nullptr;
    if (!header || header->kind != KsObjectKind::Pin)
        return nullptr;
    return reinterpret_cast<PinRecord*>(header);
}

NTSTATUS DispatchDeviceControl(DeviceRecord* d, PIRP irp) {
    PIO_STACK_LOCATION l = IoGetCurrentIrpStackLocation(irp);
    PinRecord* pin = PinOfFile(l->FileObject);
    FilterRecord* filter = pin ? pin->filter : nullptr;
    // A pin knows its filter, so only a file that is not a pin needs the search under the device
    // mutex. Property requests then serve both kinds, with a null pin for a filter, while stream
    // requests need a pin.
    if (!pin) {
        d->mutex.Acquire();
        filter = FilterOfFile(d, l->FileObject);
        d->mutex.Release();
    }
    if (!filter)
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    switch (l->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_KS_PROPERTY: return DispatchProperty(filter, pin, irp);
    case IOCTL_KS_WRITE_STREAM:
    case IOCTL_KS_READ_STREAM:
        if (!pin)
            return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
        return QueueFrame(pin, irp, l->Parameters.DeviceIoControl.IoControlCode == IOCTL_KS_WRITE_STREAM);
    default: return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS DispatchClose(DeviceRecord* d, PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (PinRecord* pin = PinOfFile(file)) {
        // Cleared before ClosePin, so the file no longer leads to the record while the pin is
        // taken down.
        file->FsContext = nullptr;
        return ClosePin(pin, irp);
    }
    d->mutex.Acquire();
    FilterRecord* filter = FilterOfFile(d, file);
    d->mutex.Release();
    if (filter) {
        if (!filter->pins.empty())
            SimVerifier::Report(SimCheck::ObjectLeak, "filter closed while its pins are open");
        const KSFILTER_DISPATCH* dispatch = filter->pub.Descriptor->Dispatch;
        if (dispatch && dispatch->Close) {
            filter->control.Acquire();
            dispatch->Close(&filter->pub, irp);
            // The control mutex lives inside the record that FreeFilter deletes, so it must be
            // released first.
            filter->control.Release();
        }
        d->mutex.Acquire();
        FreeFilter(filter);
        d->mutex.Release();
        file->FsContext = nullptr;
    }
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS KsSimDispatch(PDEVICE_OBJECT device, PIRP irp) {
    // The device is found anew for each IRP, so one that is no longer registered gets an error
    // instead of a stale record.
    DeviceRecord* d = RecordOf(device);
    if (!d)
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case IRP_MJ_PNP: return DispatchPnp(d, irp);
    case IRP_MJ_POWER: return DispatchPower(d, irp);
    case IRP_MJ_CREATE: return DispatchCreate(d, irp);
    case IRP_MJ_CLOSE: return DispatchClose(d, irp);
    case IRP_MJ_CLEANUP: return Complete(irp, STATUS_SUCCESS);
    case IRP_MJ_DEVICE_CONTROL: return DispatchDeviceControl(d, irp);
    case IRP_MJ_SYSTEM_CONTROL: return PassDown(d, irp);
    default: return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS KsSimAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    const KSDEVICE_DESCRIPTOR* descriptor;
    {
        std::lock_guard<std::mutex> lock(Ks().mutex);
        auto it = Drivers().find(driver);
        if (it == Drivers().end())
            return STATUS_INVALID_DEVICE_REQUEST;
        descriptor = it->second;
    }
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status =
        IoCreateDevice(driver, sizeof(PVOID), nullptr, FILE_DEVICE_KS, FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
    if (!NT_SUCCESS(status))
        return status;
    // The record does not exist yet, so deleting the device object is all there is to undo. Later
    // failures go through DestroyDevice.
    if (SimFaults::ShouldFail("KsInitializeDevice")) {
        IoDeleteDevice(fdo);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* d = new DeviceRecord;
    d->fdo = fdo;
    d->bag.owner = &d->mutex;
    d->bag.ownerName = "device mutex";
    d->pub.Descriptor = descriptor;
    d->pub.Bag = &d->bag;
    d->pub.FunctionalDeviceObject = fdo;
    d->pub.PhysicalDeviceObject = pdo;
    d->pub.SystemPowerState = PowerSystemWorking;
    d->pub.DevicePowerState = PowerDeviceD0;
    *static_cast<PVOID*>(fdo->DeviceExtension) = &d->pub;
    d->pub.NextDeviceObject = IoAttachDeviceToDeviceStack(fdo, pdo);
    {
        // The device must be listed before the Add callback runs, because KsCreateFilterFactory
        // and KsAcquireDevice find it through RecordOf.
        std::lock_guard<std::mutex> lock(Ks().mutex);
        Ks().devices.push_back(d);
    }
    if (!d->pub.NextDeviceObject) {
        DestroyDevice(d);
        return STATUS_NO_SUCH_DEVICE;
    }
    fdo->Flags |= DO_POWER_PAGABLE;
    if (descriptor && descriptor->FilterDescriptorsCount)
        SimVerifier::Report(SimCheck::Unsupported, "static filter descriptors are not modelled");
    if (descriptor && descriptor->Dispatch && descriptor->Dispatch->Add) {
        status = descriptor->Dispatch->Add(&d->pub);
        if (!NT_SUCCESS(status)) {
            DestroyDevice(d);
            return status;
        }
    }
    // Done last: the flag keeps others from opening or attaching to the device while it is being
    // set up.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// Removing the entry makes a later AddDevice for this driver fail. Devices that still exist are
// only reported, not destroyed.
void KsSimUnload(PDRIVER_OBJECT driver) {
    std::lock_guard<std::mutex> lock(Ks().mutex);
    Drivers().erase(driver);
    for (DeviceRecord* d : Ks().devices)
        if (d->fdo && d->fdo->DriverObject == driver)
            SimVerifier::Report(SimCheck::ObjectLeak, "kernel-streaming device alive at unload");
}

Bag* BagOf(KSOBJECT_BAG bag) { return static_cast<Bag*>(bag); }

} // namespace

KPLAT_API NTSTATUS KsInitializeDriver(PDRIVER_OBJECT driver, PUNICODE_STRING,
                                      const KSDEVICE_DESCRIPTOR* descriptor) {
    CheckIrqlAtMost(PASSIVE_LEVEL, "KsInitializeDriver");
    if (SimFaults::ShouldFail("KsInitializeDriver"))
        return STATUS_INSUFFICIENT_RESOURCES;
    if (!driver || !driver->DriverExtension)
        return STATUS_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> lock(Ks().mutex);
        Drivers()[driver] = descriptor;
    }
    // Every major function gets the same routine, so the ones it does not handle are completed
    // with an error there.
    for (auto& f : driver->MajorFunction)
        f = KsSimDispatch;
    driver->DriverExtension->AddDevice = KsSimAddDevice;
    driver->DriverUnload = KsSimUnload;
    return STATUS_SUCCESS;
}

KPLAT_API PKSDEVICE KsGetDeviceForDeviceObject(PDEVICE_OBJECT fdo) {
    DeviceRecord* d = RecordOf(fdo);
    return d ? &d->pub : nullptr;
}

KPLAT_API void KsAcquireDevice(PKSDEVICE device) {
    CheckIrqlAtMost(PASSIVE_LEVEL, "KsAcquireDevice");
    if (DeviceRecord* d = RecordOf(device))
        d->mutex.Acquire();
    else
        SimVerifier::Report(SimCheck::InvalidHandle, "KsAcquireDevice of an unknown device");
}

KPLAT_API void KsReleaseDevice(PKSDEVICE device) {
    if (DeviceRecord* d = RecordOf(device))
        d->mutex.Release();
    else
        SimVerifier::Report(SimCheck::InvalidHandle, "KsReleaseDevice of an unknown device");
}

// A missing mutex is reported but the item is still added. On a failure status the bag has not
// taken the item, so the caller still has to free it. A null free routine means ExFreePool is used
// later.
KPLAT_API NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG objectBag, PVOID item, PFNKSFREE free) {
    Bag* bag = BagOf(objectBag);
    if (!bag || !item)
        return STATUS_INVALID_PARAMETER;
    if (bag->owner && !bag->owner->HeldByCaller())
        SimVerifier::Report(SimCheck::ObjectMutexNotHeld,
                            Format("KsAddItemToObjectBag without the %s", bag->ownerName));
    if (SimFaults::ShouldFail("KsAddItemToObjectBag"))
        return STATUS_INSUFFICIENT_RESOURCES;
    bag->items.emplace_back(item, free);
    return STATUS_SUCCESS;
}

KPLAT_API ULONG KsRemoveItemFromObjectBag(KSOBJECT_BAG objectBag, PVOID item, BOOLEAN free) {
    Bag* bag = BagOf(objectBag);
    if (!bag)
        return 0;
    if (bag->owner && !bag->owner->HeldByCaller())
        SimVerifier::Report(SimCheck::ObjectMutexNotHeld,
                            Format("KsRemoveItemFromObjectBag without the %s", bag->ownerName));
    for (auto it = bag->items.begin(); it != bag->items.end(); ++it) {
        if (it->first != item)
            continue;
        PFNKSFREE routine = it->second;
        // The entry leaves the bag before the item is freed, so FreeBag cannot free it a second
        // time. With free false the item is only taken out, and the caller owns it again. An item
        // added twice has two entries, of which just the oldest goes.
        bag->items.erase(it);
        if (free) {
            if (routine)
                routine(item);
            else
                ExFreePool(item);
        }
        return 0;
    }
    return 0;
}

// The device mutex is meant to be held by the caller; its absence is reported but does not stop
// the call. A null reference string counts as the empty one, so a device can have just one such
// factory.
KPLAT_API NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT fdo, const KSFILTER_DESCRIPTOR* descriptor,
                                         PCWSTR refString, PSECURITY_DESCRIPTOR, ULONG flags,
                                         PFNKSFILTERFACTORYPOWER, PFNKSFILTERFACTORYPOWER,
                                         PKSFILTERFACTORY* factoryOut) {
    CheckIrqlAtMost(PASSIVE_LEVEL, "KsCreateFilterFactory");
    if (factoryOut)
        *factoryOut = nullptr;
    DeviceRecord* d = RecordOf(fdo);
    if (!d || !descriptor)
        return STATUS_INVALID_PARAMETER;
    if (!d->mutex.HeldByCaller())
        SimVerifier::Report(SimCheck::ObjectMutexNotHeld, "KsCreateFilterFactory without the device mutex");
    if (SimFaults::ShouldFail("KsCreateFilterFactory"))
        return STATUS_INSUFFICIENT_RESOURCES;
    std::u16string reference = refString ? std::u16string(refString) : std::u16string();
    for (auto& f : d->factories)
        if (EqualNoCase(f->referenceString, reference))
            return STATUS_OBJECT_NAME_COLLISION;
    auto factory = std::make_unique<Factory>();
    factory->referenceString = reference;
    factory->descriptor = descriptor;
    factory->flags = flags;
    // The handle is the address of a factory that the device's list owns. It stays the same as the
    // list grows, and is valid until the factory is freed on stop or removal.
    if (factoryOut)
        *factoryOut = factory.get();
    d->factories.push_back(std::move(factory));
    return STATUS_SUCCESS;
}

KPLAT_API void KsFilterAcquireControl(PKSFILTER filter) {
    reinterpret_cast<FilterRecord*>(filter)->control.Acquire();
}
KPLAT_API void KsFilterReleaseControl(PKSFILTER filter) {
    reinterpret_cast<FilterRecord*>(filter)->control.Release();
}
// Finds the device by comparing addresses in every factory's filter list, so an unknown filter
// gives null.
KPLAT_API PKSDEVICE KsFilterGetDevice(PKSFILTER filter) {
    std::lock_guard<std::mutex> lock(Ks().mutex);
    for (DeviceRecord* d : Ks().devices)
        for (auto& f : d->factories)
            for (FilterRecord* r : f->filters)
                if (&r->pub == filter)
                    return &d->pub;
    return nullptr;
}

namespace ksim {

std::vector<SimKsFactoryInfo> SimKs::Factories(SimDeviceStack& stack) {
    std::vector<SimKsFactoryInfo> out;
    // Walks the stack from the physical device upwards. Devices without a record are skipped, and
    // each device's mutex is held while its factories are copied, so the open-filter counts are a
    // snapshot.
    for (PDEVICE_OBJECT d = stack.Pdo(); d; d = d->AttachedDevice)
        if (DeviceRecord* r = RecordOf(d)) {
            r->mutex.Acquire();
            for (auto& f : r->factories)
                out.push_back({f->referenceString, f->descriptor, f->flags, f->filters.size()});
            r->mutex.Release();
        }
    return out;
}

// Returns the lowest streaming device of the stack, or null if it has none, as before AddDevice or
// after removal.
PKSDEVICE SimKs::Device(SimDeviceStack& stack) {
    for (PDEVICE_OBJECT d = stack.Pdo(); d; d = d->AttachedDevice)
        if (DeviceRecord* r = RecordOf(d))
            return &r->pub;
    return nullptr;
}

size_t SimKs::LiveDevices() {
    std::lock_guard<std::mutex> lock(Ks().mutex);
    return Ks().devices.size();
}

// Null for a file without a context and for a pin; PinOf is the counterpart for pins.
PKSFILTER SimKs::FilterOf(SimWdmFile& file) {
    auto* header = static_cast<KsObjectHeader*>(file.Object()->FsContext);
    if (!header || header->kind != KsObjectKind::Filter)
        return nullptr;
    return &reinterpret_cast<FilterRecord*>(header)->pub;
}

PKSPIN SimKs::PinOf(SimWdmFile& file) {
    PinRecord* pin = PinOfFile(file.Object());
    return pin ? &pin->pub : nullptr;
}

} // namespace ksim
