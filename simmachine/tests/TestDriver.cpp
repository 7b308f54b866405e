/*
 * Implements a small framework driver whose PnP, power and file callbacks append their names to a
 * shared log, so that a test can compare the order in which they ran. TestDriverEntry registers
 * the device add, which creates the device and two queues; prepare hardware then fills the device
 * context with the lock, the buffer and the USB target. A control request is offered to the test's
 * hook first and otherwise handled by code, with parked and held requests tracked through that
 * context. The log and the options are global and outlive a device, so tests have to clear them.
 */
#include "TestDriver.h"

#include <mutex>

#include "kx/KxCapabilities.h"
#include "kx/KxDeviceInterface.h"
#include "kx/KxIoctl.h"
#include "primitives/KernelPool.h"
#include "primitives/SpinLock.h"

namespace testdriver {
namespace {

// The framework zeroes a new context, which is what lets prepare hardware and the cleanup test or
// free these fields before anything has set them.
struct DEVICE_CONTEXT {
    WDFQUEUE defaultQueue;
    WDFQUEUE parkQueue;
    WDFUSBDEVICE usb;
    USHORT productId;
    void* buffer;
    SpinLock* lock;
    WDFREQUEST cancelable; // under lock
    WDFREQUEST held;       // under lock
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(DEVICE_CONTEXT, GetDeviceContext)

struct FILE_CONTEXT {
    ULONG openerProcessId;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(FILE_CONTEXT, GetFileContext)

struct REQUEST_CONTEXT {
    ULONG marker;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(REQUEST_CONTEXT, GetRequestContext)

std::mutex g_eventsLock;
std::vector<std::string> g_events;
Options g_options;
ULONG g_lastCloseProcessId = 0;

// The lock is held for the append alone, so entries stand in the order in which the callbacks got
// here.
void Record(const char* event) {
    std::lock_guard<std::mutex> lock(g_eventsLock);
    g_events.emplace_back(event);
}

GUID InterfaceGuid() {
    GUID g;
    g.Data1 = DeviceInterfaceGuid.Data1;
    g.Data2 = DeviceInterfaceGuid.Data2;
    g.Data3 = DeviceInterfaceGuid.Data3;
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = DeviceInterfaceGuid.Data4[i];
    return g;
}

EVT_WDF_DRIVER_DEVICE_ADD EvtDeviceAdd;
EVT_WDF_DRIVER_UNLOAD EvtUnload;
EVT_WDF_DEVICE_PREPARE_HARDWARE EvtPrepareHardware;
EVT_WDF_DEVICE_RELEASE_HARDWARE EvtReleaseHardware;
EVT_WDF_DEVICE_D0_ENTRY EvtD0Entry;
EVT_WDF_DEVICE_D0_EXIT EvtD0Exit;
EVT_WDF_DEVICE_SURPRISE_REMOVAL EvtSurpriseRemoval;
EVT_WDF_DEVICE_FILE_CREATE EvtFileCreate;
EVT_WDF_FILE_CLOSE EvtFileClose;
EVT_WDF_FILE_CLEANUP EvtFileCleanup;
EVT_WDF_IO_IN_CALLER_CONTEXT EvtInCallerContext;
EVT_WDF_IO_QUEUE_IO_DEVICE_CONTROL EvtIoDeviceControl;
EVT_WDF_OBJECT_CONTEXT_CLEANUP EvtDeviceCleanup;
EVT_WDF_REQUEST_CANCEL EvtCancel;
EVT_WDF_IO_QUEUE_IO_STOP EvtIoStop;
EVT_WDF_IO_QUEUE_IO_RESUME EvtIoResume;

NTSTATUS EvtDeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
    Record("add");
    WDF_PNPPOWER_EVENT_CALLBACKS pnp;
    WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
    pnp.EvtDevicePrepareHardware = EvtPrepareHardware;
    pnp.EvtDeviceReleaseHardware = EvtReleaseHardware;
    pnp.EvtDeviceD0Entry = EvtD0Entry;
    pnp.EvtDeviceD0Exit = EvtD0Exit;
    pnp.EvtDeviceSurpriseRemoval = EvtSurpriseRemoval;
    WdfDeviceInitSetPnpPowerEventCallbacks(init, &pnp);

    WDF_OBJECT_ATTRIBUTES requestAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&requestAttributes, REQUEST_CONTEXT);
    WdfDeviceInitSetRequestAttributes(init, &requestAttributes);

    WDF_FILEOBJECT_CONFIG fileConfig;
    WDF_FILEOBJECT_CONFIG_INIT(&fileConfig, EvtFileCreate, EvtFileClose, EvtFileCleanup);
    WDF_OBJECT_ATTRIBUTES fileAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&fileAttributes, FILE_CONTEXT);
    WdfDeviceInitSetFileObjectConfig(init, &fileConfig, &fileAttributes);

    WdfDeviceInitSetIoType(init, WdfDeviceIoBuffered);
    WdfDeviceInitSetDeviceType(init, 0x8000);
    WdfDeviceInitSetIoInCallerContextCallback(init, EvtInCallerContext);
    WdfDeviceInitSetPowerPolicyOwnership(init, FALSE);

    WDF_OBJECT_ATTRIBUTES deviceAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&deviceAttributes, DEVICE_CONTEXT);
    deviceAttributes.EvtCleanupCallback = EvtDeviceCleanup;
    WDFDEVICE device;
    // What is set on init has to be set before this call, which consumes it. From here on the
    // device's cleanup callback runs even if a later step of the add fails.
    NTSTATUS status = WdfDeviceCreate(&init, &deviceAttributes, &device);
    if (!NT_SUCCESS(status))
        return status;
    DEVICE_CONTEXT* context = GetDeviceContext(device);

    WDF_DEVICE_PNP_CAPABILITIES caps;
    WDF_DEVICE_PNP_CAPABILITIES_INIT(&caps);
    caps.SurpriseRemovalOK = WdfTrue;
    WdfDeviceSetPnpCapabilities(device, &caps);

    WDF_IO_QUEUE_CONFIG queueConfig;
    // Parallel dispatch is needed because some requests are kept pending on purpose: a sequential
    // queue would not present kIoctlForwardHeld until the request held by kIoctlHold had ended.
    // This queue keeps the default power management, so stops and restarts reach EvtIoStop and
    // EvtIoResume.
    WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&queueConfig, WdfIoQueueDispatchParallel);
    queueConfig.EvtIoDeviceControl = EvtIoDeviceControl;
    queueConfig.EvtIoInternalDeviceControl = EvtIoDeviceControl;
    queueConfig.EvtIoStop = EvtIoStop;
    queueConfig.EvtIoResume = EvtIoResume;
    status = WdfIoQueueCreate(device, &queueConfig, WDF_NO_OBJECT_ATTRIBUTES, &context->defaultQueue);
    if (!NT_SUCCESS(status))
        return status;
    WDF_IO_QUEUE_CONFIG_INIT(&queueConfig, WdfIoQueueDispatchManual);
    // Without power management this queue goes on taking and handing out requests while the device
    // is out of D0.
    queueConfig.PowerManaged = WdfFalse;
    status = WdfIoQueueCreate(device, &queueConfig, WDF_NO_OBJECT_ATTRIBUTES, &context->parkQueue);
    if (!NT_SUCCESS(status))
        return status;
    GUID guid = InterfaceGuid();
    DECLARE_CONST_UNICODE_STRING(reference, u"ConduixDevice");
    return WdfDeviceCreateDeviceInterface(device, &guid, &reference);
}

NTSTATUS EvtPrepareHardware(WDFDEVICE device, WDFCMRESLIST, WDFCMRESLIST) {
    Record("prepare");
    DEVICE_CONTEXT* context = GetDeviceContext(device);
    // A restart after a PnP stop prepares again: what outlives the release is kept.
    if (!context->lock) {
        context->lock = new SpinLock;
        if (!context->lock || !context->lock->Create())
            return STATUS_NO_MEMORY;
    }
    // Allocated on each prepare because each release gives the buffer up.
    context->buffer = PoolAllocate(0x1B04000);
    if (!context->buffer)
        return STATUS_NO_MEMORY;
    // On a restart the USB target from the first start is still there, and so is productId, so the
    // rest is skipped.
    if (context->usb)
        return STATUS_SUCCESS;
    NTSTATUS status = WdfUsbTargetDeviceCreate(device, WDF_NO_OBJECT_ATTRIBUTES, &context->usb);
    if (!NT_SUCCESS(status))
        return status;
    USB_DEVICE_DESCRIPTOR descriptor;
    WdfUsbTargetDeviceGetDeviceDescriptor(context->usb, &descriptor);
    context->productId = descriptor.idProduct;
    USHORT length = 0;
    // With no buffer the call only reports the length, so STATUS_BUFFER_TOO_SMALL is the expected
    // answer here.
    status = WdfUsbTargetDeviceRetrieveConfigDescriptor(context->usb, nullptr, &length);
    // An unexpected success becomes STATUS_UNSUCCESSFUL, as returning it would let the start go on
    // without a descriptor. A zero length returns STATUS_BUFFER_TOO_SMALL itself, which also fails
    // the start.
    if (status != STATUS_BUFFER_TOO_SMALL || length == 0)
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // Parented to the USB target, the memory is deleted along with it and needs no cleanup of its
    // own.
    attributes.ParentObject = context->usb;
    WDFMEMORY memory;
    PVOID bytes;
    status = WdfMemoryCreate(&attributes, NonPagedPoolNx, kKxPoolTag, length, &memory, &bytes);
    if (!NT_SUCCESS(status))
        return status;
    return WdfUsbTargetDeviceRetrieveConfigDescriptor(context->usb, bytes, &length);
}

NTSTATUS EvtReleaseHardware(WDFDEVICE device, WDFCMRESLIST) {
    Record("release");
    DEVICE_CONTEXT* context = GetDeviceContext(device);
    if (!g_options.leakPoolAtRelease)
        PoolFree(context->buffer);
    // Cleared even when the option skips the free; otherwise EvtDeviceCleanup would free the
    // buffer and undo the deliberate leak.
    context->buffer = nullptr;
    return STATUS_SUCCESS;
}

void EvtDeviceCleanup(WDFOBJECT device) {
    Record("device cleanup");
    DEVICE_CONTEXT* context = GetDeviceContext(device);
    PoolFree(context->buffer); // after a failed start
    context->buffer = nullptr;
    // The lock survives a stop and restart and ends only here, with the device. It is still null
    // if prepare hardware never ran.
    delete context->lock;
    context->lock = nullptr;
}

NTSTATUS EvtD0Entry(WDFDEVICE, WDF_POWER_DEVICE_STATE) {
    Record("d0entry");
    return STATUS_SUCCESS;
}

NTSTATUS EvtD0Exit(WDFDEVICE, WDF_POWER_DEVICE_STATE) {
    Record("d0exit");
    return STATUS_SUCCESS;
}

void EvtSurpriseRemoval(WDFDEVICE) { Record("surprise"); }

void EvtFileCreate(WDFDEVICE, WDFREQUEST request, WDFFILEOBJECT file) {
    Record("create");
    // Kept so that EvtFileCleanup can tell whether it runs in the process that opened the file.
    GetFileContext(file)->openerProcessId = HandleToULong(PsGetCurrentProcessId());
    WdfRequestComplete(request, STATUS_SUCCESS);
}

void EvtFileCleanup(WDFFILEOBJECT file) {
    Record(HandleToULong(PsGetCurrentProcessId()) == GetFileContext(file)->openerProcessId
               ? "cleanup"
               : "cleanup in another process");
}

void EvtFileClose(WDFFILEOBJECT) {
    g_lastCloseProcessId = HandleToULong(PsGetCurrentProcessId());
    Record("close");
}

void EvtIoStop(WDFQUEUE queue, WDFREQUEST request, ULONG flags) {
    // The flags are a bit mask that can also carry WdfRequestStopRequestCancelable, so the purge
    // bit is tested rather than the whole value compared.
    Record(flags & WdfRequestStopActionPurge ? "stop for purge" : "stop for suspend");
    // Without a hook the request is not acknowledged, and the framework waits with the stop until
    // the request is completed or otherwise given up.
    if (g_options.onIoStop)
        g_options.onIoStop(queue, request, flags);
}

void EvtIoResume(WDFQUEUE queue, WDFREQUEST request) {
    Record("resume");
    if (g_options.onIoResume)
        g_options.onIoResume(queue, request);
}

// Sees a request before any queue does. A successful enqueue passes ownership to the framework;
// after a failure the request is still the driver's and must be completed here.
void EvtInCallerContext(WDFDEVICE device, WDFREQUEST request) {
    NTSTATUS status = WdfDeviceEnqueueRequest(device, request);
    if (!NT_SUCCESS(status))
        WdfRequestComplete(request, status);
}

void EvtCancel(WDFREQUEST request) {
    DEVICE_CONTEXT* context = GetDeviceContext(WdfIoQueueGetDevice(WdfRequestGetIoQueue(request)));
    context->lock->Acquire();
    // Cleared under the lock before the completion, so that kIoctlCompleteCancelable cannot pick
    // up a request that has already ended.
    context->cancelable = nullptr;
    context->lock->Release();
    Record("cancel");
    WdfRequestComplete(request, STATUS_CANCELLED);
}

void EvtIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t outputLength, size_t,
                        ULONG code) {
    // A hook that returns true has taken over the request and must see to its completion; one that
    // returns false must leave it untouched for the code below.
    if (g_options.onDeviceControl && g_options.onDeviceControl(queue, request, code))
        return;
    DEVICE_CONTEXT* context = GetDeviceContext(WdfIoQueueGetDevice(queue));
    if (code == KX_IOCTL_DEV_CAPS) {
        if (outputLength < sizeof(CapabilitiesRecord)) {
            WdfRequestComplete(request, STATUS_INVALID_PARAMETER);
            return;
        }
        PVOID buffer;
        NTSTATUS status =
            WdfRequestRetrieveOutputBuffer(request, sizeof(CapabilitiesRecord), &buffer, nullptr);
        if (!NT_SUCCESS(status)) {
            WdfRequestComplete(request, status);
            return;
        }
        CapabilitiesRecord record = MakeCapabilitiesRecord();
        SetCapability(record, 512);
        RtlCopyMemory(buffer, &record, sizeof record);
        // The information value is the number of bytes handed back to the caller.
        WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, sizeof record);
        return;
    }
    if (code == kIoctlPark) {
        NTSTATUS status = WdfRequestForwardToIoQueue(request, context->parkQueue);
        // Once forwarded, the request belongs to the park queue and must not be touched; only a
        // failed forward leaves it to be completed here.
        if (!NT_SUCCESS(status))
            WdfRequestComplete(request, status);
        return;
    }
    if (code == kIoctlParkCancelable) {
        context->lock->Acquire();
        bool busy = context->cancelable != nullptr;
        context->lock->Release();
        if (busy || WdfRequestMarkCancelableEx(request, EvtCancel) == STATUS_CANCELLED) {
            // When busy, the request was never marked. When marking returns STATUS_CANCELLED,
            // EvtCancel will not be called for it. Either way this handler has to complete it.
            WdfRequestComplete(request, busy ? STATUS_DEVICE_NOT_READY : STATUS_CANCELLED);
            return;
        }
        context->lock->Acquire();
        context->cancelable = request;
        context->lock->Release();
        return;
    }
    if (code == kIoctlCompleteCancelable) {
        context->lock->Acquire();
        WDFREQUEST parked = context->cancelable;
        // Unmarking happens under the lock because EvtCancel needs the same lock before it
        // completes the request, so the handle stays valid during the call.
        bool mine = parked && WdfRequestUnmarkCancelable(parked) != STATUS_CANCELLED;
        if (mine)
            context->cancelable = nullptr; // else the cancel routine ends it
        context->lock->Release();
        if (mine)
            WdfRequestComplete(parked, STATUS_SUCCESS);
        // The caller's own request reports the outcome: STATUS_NO_MORE_ENTRIES if nothing was
        // parked or the cancel won.
        WdfRequestComplete(request, mine ? STATUS_SUCCESS : STATUS_NO_MORE_ENTRIES);
        return;
    }
    // kIoctlHold keeps its own request and leaves it pending. kIoctlTakeParked keeps the next one
    // from the park queue instead, and completes itself with the result of the retrieval.
    if (code == kIoctlHold || code == kIoctlTakeParked) {
        WDFREQUEST take = request;
        NTSTATUS status = STATUS_SUCCESS;
        if (code == kIoctlTakeParked)
            status = WdfIoQueueRetrieveNextRequest(context->parkQueue, &take);
        if (NT_SUCCESS(status)) {
            context->lock->Acquire();
            context->held = take;
            context->lock->Release();
        }
        if (code == kIoctlTakeParked)
            WdfRequestComplete(request, status);
        return;
    }
    if (code == kIoctlForwardHeld || code == kIoctlRequeueHeld) {
        context->lock->Acquire();
        WDFREQUEST held = context->held;
        // Taken out under the lock, so two callers cannot both give back the same request.
        context->held = nullptr;
        context->lock->Release();
        NTSTATUS status = STATUS_NO_MORE_ENTRIES;
        // WdfRequestRequeue is for requests retrieved from a manual queue, so kIoctlRequeueHeld
        // goes with kIoctlTakeParked. A request kept by kIoctlHold came from the parallel queue
        // and goes back by forwarding.
        if (held)
            status = code == kIoctlForwardHeld ? WdfRequestForwardToIoQueue(held, context->parkQueue)
                                               : WdfRequestRequeue(held);
        // A request that could not be handed back is still the driver's, so it ends with the
        // error.
        if (held && !NT_SUCCESS(status))
            WdfRequestComplete(held, status);
        WdfRequestComplete(request, status);
        return;
    }
    WdfRequestComplete(request, STATUS_INVALID_DEVICE_REQUEST);
}

void EvtUnload(WDFDRIVER driver) {
    Record("unload");
    KplatTraceCleanup(WdfDriverWdmGetDriverObject(driver));
}

} // namespace

Options& TestOptions() { return g_options; }

// Returns a copy, so the caller can compare it while callbacks go on recording.
std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(g_eventsLock);
    return g_events;
}

ULONG LastCloseProcessId() { return g_lastCloseProcessId; }

void ClearEvents() {
    std::lock_guard<std::mutex> lock(g_eventsLock);
    g_events.clear();
}

extern "C" NTSTATUS TestDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    KplatTraceInit(driverObject, registryPath);
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, EvtDeviceAdd);
    config.EvtDriverUnload = EvtUnload;
    NTSTATUS status = WdfDriverCreate(driverObject, registryPath, WDF_NO_OBJECT_ATTRIBUTES, &config,
                                      WDF_NO_HANDLE);
    // The unload callback does not run when the entry point fails, so tracing is ended here
    // instead.
    if (!NT_SUCCESS(status))
        KplatTraceCleanup(driverObject);
    return status;
}

} // namespace testdriver
