#include "entry/DriverEntry.h"

#include "descriptors/Descriptors.h"
#include "entry/DeviceTable.h"
#include "trace/DescriptorDump.h"
#include "trace/TraceNames.h"

namespace {

// What kernel streaming installed, kept by DriverEntry before the hooks replace it.
struct SavedMajorFunctions {
    PDRIVER_DISPATCH majorFunctions[IRP_MJ_MAXIMUM_FUNCTION + 1];
    PDRIVER_ADD_DEVICE addDevice;
    PDRIVER_UNLOAD unload;
};

SavedMajorFunctions g_saved;
RTL_OSVERSIONINFOW g_osVersion;

constexpr WCHAR kDeviceDriverPrefix[] = u"\\condui";
constexpr USHORT kPrefixChars = 7;

NTSTATUS Complete(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

} // namespace

extern "C" NTSTATUS AvStreamDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    KplatTraceInit(driver, registryPath);
    KxDeviceTableReset();
    TraceDeviceDescriptor("DriverEntry() about to call KsInitializeDriver()", &KxDeviceDescriptor);
    NTSTATUS status = KsInitializeDriver(driver, registryPath, &KxDeviceDescriptor);
    if (!NT_SUCCESS(status)) {
        KPLAT_TRACE_ERROR("KsInitializeDriver failed: %s (0x%08x)", KsStatusName(status),
                          static_cast<unsigned>(status));
        KplatTraceCleanup(driver);
        return status;
    }
    g_saved.addDevice = driver->DriverExtension->AddDevice;
    g_saved.unload = driver->DriverUnload;
    for (ULONG i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i) {
        g_saved.majorFunctions[i] = driver->MajorFunction[i];
        driver->MajorFunction[i] = IrpRouteHook;
    }
    driver->DriverExtension->AddDevice = AddDeviceHook;
    driver->DriverUnload = UnloadHook;
    RtlZeroMemory(&g_osVersion, sizeof(g_osVersion));
    g_osVersion.dwOSVersionInfoSize = sizeof(g_osVersion);
    RtlGetVersion(&g_osVersion);
    return status;
}

ULONG KxOsMajorVersion() { return g_osVersion.dwMajorVersion; }

NTSTATUS AddDeviceHook(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    if (g_saved.addDevice == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    return g_saved.addDevice(driver, pdo);
}

void UnloadHook(PDRIVER_OBJECT driver) {
    KplatTraceCleanup(driver);
    if (g_saved.unload)
        g_saved.unload(driver);
}

bool IsDeviceDriverFileName(PCUNICODE_STRING name) {
    if (name == nullptr || name->Buffer == nullptr || name->Length < kPrefixChars * sizeof(WCHAR))
        return false;
    UNICODE_STRING head;
    head.Buffer = name->Buffer;
    head.Length = kPrefixChars * sizeof(WCHAR);
    head.MaximumLength = head.Length;
    UNICODE_STRING prefix = RTL_CONSTANT_STRING(kDeviceDriverPrefix);
    return RtlCompareUnicodeString(&head, &prefix, TRUE) == 0;
}

NTSTATUS IrpRouteHook(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    const UCHAR major = location->MajorFunction;
    const UCHAR minor = location->MinorFunction;
    PFILE_OBJECT file = location->FileObject;
    NTSTATUS status;
    if (file != nullptr && IsDeviceDriverFileName(&file->FileName)) {
        status = LowerDevicePassThrough(device, irp);
    } else if (major <= IRP_MJ_MAXIMUM_FUNCTION && g_saved.majorFunctions[major] != nullptr) {
        status = g_saved.majorFunctions[major](device, irp);
    } else {
        status = Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    if (!NT_SUCCESS(status))
        KPLAT_TRACE_ERROR("major 0x%02x minor 0x%02x: %s (0x%08x)", major, minor,
                          KsStatusName(status), static_cast<unsigned>(status));
    return status;
}

NTSTATUS LowerDevicePassThrough(PDEVICE_OBJECT device, PIRP irp) {
    PDEVICE_OBJECT lower = nullptr;
    bool removed = false;
    if (!KxDeviceTableFind(device, &lower, &removed) || lower == nullptr)
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
    // After surprise removal the device driver still gets the end of its handles.
    if (removed && major != IRP_MJ_CLEANUP && major != IRP_MJ_CLOSE)
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(lower, irp);
}
