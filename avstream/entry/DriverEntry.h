// The driver's entry point and the hooks it puts in front of kernel streaming.
#pragma once

#include "kplat/Ks.h"

extern "C" NTSTATUS AvStreamDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

NTSTATUS AddDeviceHook(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);
void UnloadHook(PDRIVER_OBJECT driver);
// IRQL: the I/O manager's dispatch IRQL (resident). "\condui..." files go down to the device
// driver, everything else to kernel streaming.
NTSTATUS IrpRouteHook(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS LowerDevicePassThrough(PDEVICE_OBJECT device, PIRP irp);
// True when the file name begins with "\condui", ignoring case.
bool IsDeviceDriverFileName(PCUNICODE_STRING name);

// The major version RtlGetVersion reported at entry.
ULONG KxOsMajorVersion();
