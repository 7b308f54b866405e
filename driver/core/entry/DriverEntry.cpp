/*
 * Starts tracing, registers the driver with the framework and names the callbacks for device add
 * and unload; tracing comes first so that a failed registration can be traced.
 */
#include "entry/EntryCallbacks.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
    KplatTraceInit(DriverObject, RegistryPath);
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, EvtDriverDeviceAdd);
    config.EvtDriverUnload = EvtDriverUnload;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    NTSTATUS status =
        WdfDriverCreate(DriverObject, RegistryPath, &attributes, &config, WDF_NO_HANDLE);
    if (!NT_SUCCESS(status)) {
        KPLAT_TRACE_ERROR("WdfDriverCreate failed: 0x%08x", static_cast<unsigned>(status));
        // The unload callback does not run after a failed DriverEntry, so tracing is ended here.
        KplatTraceCleanup(DriverObject);
    }
    return status;
}

void EvtDriverUnload(WDFDRIVER Driver) {
    KplatTraceCleanup(WdfDriverWdmGetDriverObject(Driver));
}
