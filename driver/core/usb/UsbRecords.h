// The USB records of a device object: the endpoint descriptors found by the last walk of the
// configuration descriptor, and the configured pipes.
#pragma once

#include "kplat/Kmdf.h"

// Endpoint descriptors of the last FindInterfaceEndpoints: pointers into the configuration
// descriptor, or null. PASSIVE_LEVEL writers (start and the worker); read at any IRQL.
struct UsbEndpointRecords {
    PUSB_ENDPOINT_DESCRIPTOR isochIn;
    PUSB_ENDPOINT_DESCRIPTOR isochOut;
    PUSB_ENDPOINT_DESCRIPTOR interruptIn;
    PUSB_ENDPOINT_DESCRIPTOR interruptOut;
    PUSB_ENDPOINT_DESCRIPTOR bulkIn;
    PUSB_ENDPOINT_DESCRIPTOR bulkOut;
};

// Pipe slots, in the order StartPipes and StopPipes visit them.
enum UsbPipeSlot : ULONG {
    kPipeInterruptIn = 0,
    kPipeInterruptOut,
    kPipeBulkIn,
    kPipeBulkOut,
    kPipeIsochIn,
    kPipeIsochOut,
    kPipeSlots
};

// A configured pipe and its information; the handle is valid until the configuration or
// the setting it belongs to is selected again.
struct UsbPipeRecord {
    WDFUSBPIPE pipe;
    WDFUSBINTERFACE owner; // selecting another setting of it retires the pipe
    WDF_USB_PIPE_INFORMATION info;
};
