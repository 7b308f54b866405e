/*
 * Sets up a device when the framework reports one. Callbacks and context types go into the init
 * structure first; then the device, its two queues and its interface are created in that order.
 * Device controls arrive at the default queue, and the second queue takes the callback requests
 * forwarded from it. Both queue handles are kept in DEVICE_CONTEXT. A step that fails ends the
 * setup, and its status goes back to the framework.
 */
#include <kx/KxDeviceInterface.h>

#include "entry/EntryCallbacks.h"
#include "entry/FrameworkContexts.h"

namespace {

constexpr DEVICE_TYPE kDeviceType = 0x8000;

// The interface's reference string in the kernel's own text type; the same characters as
// the shared ConduixDeviceReferenceString that user mode opens.
constexpr WCHAR kReferenceString[] = KPLAT_TEXT("ConduixDevice");
// sizeof counts the terminating null, hence the + 1: 13 characters make 14 elements. The length
// matters beyond this file, because IsApplicationHandle recognises application handles by the
// length of their name.
static_assert(sizeof(kReferenceString) / sizeof(WCHAR) == kConduixDeviceReferenceLength + 1,
              "the reference string is the shared one");

// Everything here must be set before WdfDeviceCreate, which consumes the init structure.
void ConfigureCallbacks(PWDFDEVICE_INIT DeviceInit) {
    WDF_PNPPOWER_EVENT_CALLBACKS pnpPower;
    WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnpPower);
    pnpPower.EvtDevicePrepareHardware = EvtDevicePrepareHardware;
    pnpPower.EvtDeviceReleaseHardware = EvtDeviceReleaseHardware;
    pnpPower.EvtDeviceD0Entry = EvtDeviceD0Entry;
    pnpPower.EvtDeviceD0Exit = EvtDeviceD0Exit;
    pnpPower.EvtDeviceSurpriseRemoval = EvtDeviceSurpriseRemoval;
    pnpPower.EvtDeviceSelfManagedIoCleanup = EvtDeviceSelfManagedIoCleanup;
    WdfDeviceInitSetPnpPowerEventCallbacks(DeviceInit, &pnpPower);

    WDF_OBJECT_ATTRIBUTES requestAttributes;
    // Each request carries its own REQUEST_CONTEXT. The framework zeroes context memory, so
    // parkedIn starts out null.
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&requestAttributes, REQUEST_CONTEXT);
    WdfDeviceInitSetRequestAttributes(DeviceInit, &requestAttributes);

    WDF_FILEOBJECT_CONFIG fileConfig;
    WDF_FILEOBJECT_CONFIG_INIT(&fileConfig, EvtDeviceFileCreate, EvtFileClose, EvtFileCleanup);
    // With the default, the framework forwards cleanup and close to the next lower driver only if
    // this is a filter driver.
    fileConfig.AutoForwardCleanupClose = WdfUseDefault;
    WDF_OBJECT_ATTRIBUTES fileAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&fileAttributes, FILE_CONTEXT);
    fileAttributes.EvtCleanupCallback = EvtFileContextCleanup;
    WdfDeviceInitSetFileObjectConfig(DeviceInit, &fileConfig, &fileAttributes);

    // Applies to read and write requests; for a device control the transfer method is part of the
    // control code itself.
    WdfDeviceInitSetIoType(DeviceInit, WdfDeviceIoBuffered);
    WdfDeviceInitSetDeviceType(DeviceInit, kDeviceType);
    // This callback sees a request before it is put in a queue, while the caller's context may
    // still be at hand.
    WdfDeviceInitSetIoInCallerContextCallback(DeviceInit, EvtIoInCallerContext);
    WdfDeviceInitSetPowerPolicyOwnership(DeviceInit, FALSE);
}

} // namespace

NTSTATUS EvtDriverDeviceAdd(WDFDRIVER Driver, PWDFDEVICE_INIT DeviceInit) {
    ConfigureCallbacks(DeviceInit);

    WDF_OBJECT_ATTRIBUTES deviceAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&deviceAttributes, DEVICE_CONTEXT);
    deviceAttributes.EvtCleanupCallback = EvtDeviceContextCleanup;
    WDFDEVICE device = nullptr;
    // The new context is zeroed, and later code builds on that: AllocateBuffers takes a null
    // pointer as not yet allocated, and the callbacks take a null device as no model.
    NTSTATUS status = WdfDeviceCreate(&DeviceInit, &deviceAttributes, &device);
    if (!NT_SUCCESS(status)) {
        KPLAT_TRACE_ERROR("WdfDeviceCreate failed: 0x%08x", static_cast<unsigned>(status));
        return status;
    }

    WDF_DEVICE_PNP_CAPABILITIES capabilities;
    WDF_DEVICE_PNP_CAPABILITIES_INIT(&capabilities);
    // Tells the system that the device may be unplugged without being stopped first, so the user
    // gets no warning about it.
    capabilities.SurpriseRemovalOK = WdfTrue;
    WdfDeviceSetPnpCapabilities(device, &capabilities);

    WDF_IO_QUEUE_CONFIG queueConfig;
    // Parallel dispatch means that several handlers may run at once, so what they share needs its
    // own synchronisation.
    WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&queueConfig, WdfIoQueueDispatchParallel);
    queueConfig.EvtIoDeviceControl = EvtIoDeviceControl;
    queueConfig.EvtIoInternalDeviceControl = EvtIoInternalDeviceControl;
    DEVICE_CONTEXT* deviceContext = GetDeviceContext(device);
    // Its handlers save settings, wait for the worker and send control transfers
    // synchronously: they run at PASSIVE_LEVEL.
    WDF_OBJECT_ATTRIBUTES queueAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&queueAttributes);
    queueAttributes.ExecutionLevel = WdfExecutionLevelPassive;
    status = WdfIoQueueCreate(device, &queueConfig, &queueAttributes, &deviceContext->defaultQueue);
    if (!NT_SUCCESS(status)) {
        KPLAT_TRACE_ERROR("WdfIoQueueCreate failed: 0x%08x", static_cast<unsigned>(status));
        return status;
    }

    // The init call clears the structure, so nothing set for the default queue carries over and
    // PowerManaged has to be set after it. No passive level is asked for either: this handler must
    // be able to run at DISPATCH_LEVEL.
    WDF_IO_QUEUE_CONFIG_INIT(&queueConfig, WdfIoQueueDispatchParallel);
    queueConfig.PowerManaged = WdfFalse;
    queueConfig.EvtIoDeviceControl = EvtIoCallbackDeviceControl;
    status = WdfIoQueueCreate(device, &queueConfig, WDF_NO_OBJECT_ATTRIBUTES,
                              &deviceContext->callbackQueue);
    if (!NT_SUCCESS(status)) {
        KPLAT_TRACE_ERROR("callback queue: WdfIoQueueCreate failed: 0x%08x",
                          static_cast<unsigned>(status));
        return status;
    }

    // The interface comes last, when both queues that serve its handles exist. If it fails, the
    // add fails and the framework deletes the device together with its queues.
    const GUID interfaceGuid = KxGuidAs<GUID>(DeviceInterfaceGuid);
    UNICODE_STRING reference;
    RtlInitUnicodeString(&reference, kReferenceString);
    status = WdfDeviceCreateDeviceInterface(device, &interfaceGuid, &reference);
    if (!NT_SUCCESS(status))
        KPLAT_TRACE_ERROR("WdfDeviceCreateDeviceInterface failed: 0x%08x",
                          static_cast<unsigned>(status));
    return status;
}
