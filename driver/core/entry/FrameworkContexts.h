// Framework context records of the device driver: the device's, every file object's and
// every request's.
#pragma once

#include "kplat/Kmdf.h"

class UsbDeviceRoot;
class AppContext;
struct DriverDashboard;

struct DEVICE_CONTEXT {
    WDFQUEUE defaultQueue;
    UsbDeviceRoot* device; // null until prepare hardware, or without a model class
    BOOLEAN surpriseRemoved;
    PVOID avStreamBuffer;
    ULONG avStreamBufferSize;
    PVOID applicationBuffer;
    ULONG applicationBufferSize;
    DriverDashboard* dashboard;     // start of the application buffer
    PUCHAR asioArea;                // kernel view of the ASIO area
    PVOID asioKernelChannelRecords; // set when the ASIO driver reports its buffer ready
    LONG applicationMappings;       // views of the application buffer still mapped
    // Parallel, not power-managed: KX_IOCTL_CALLBACK requests are forwarded here from the
    // default queue, so that parked callbacks never hold up a power-down and are still there
    // to carry the terminate message at D0 exit.
    WDFQUEUE callbackQueue;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(DEVICE_CONTEXT, GetDeviceContext)

struct FILE_CONTEXT {
    PMDL mdl;          // describes the application buffer
    PVOID userAddress; // the mapping in the opening process
    ULONG mappedBytes;
    PVOID userDashboard;    // = userAddress
    PVOID userAsioArea;     // = userAddress + the dashboard's size
    AppContext* appContext; // application handles only
    ULONG openerProcessId;  // the requestor of the create, from its IRP
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(FILE_CONTEXT, GetFileContext)

struct REQUEST_CONTEXT {
    AppContext* parkedIn; // the context a parked callback request waits in
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(REQUEST_CONTEXT, GetRequestContext)
