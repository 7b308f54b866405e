/*
 * Carries the device through its plug-and-play and power life. Prepare hardware allocates the
 * shared buffers, reads the product id, and has the factory build the model object, which is then
 * started. The power and removal callbacks pass their event on to that object and do nothing more
 * when there is none. Release hardware shuts it down, and the context cleanup at the very end
 * deletes it and frees the buffers. The link between these steps is DEVICE_CONTEXT, whose device
 * pointer stays null until a model object has been constructed.
 */
#include <kx/KxBufferLayout.h>

#include "device/UsbDeviceRoot.h"
#include "entry/EntryCallbacks.h"
#include "entry/FrameworkContexts.h"
#include "entry/ModelFactory.h"
#include "entry/PowerStateName.h"

namespace {

// Together with the pause below this makes 50 x 50 ms = 2.5 s in EvtDeviceContextCleanup.
constexpr int kCleanupPauses = 50;
constexpr LONGLONG kCleanupPause = -50LL * 10000; // 50 ms, relative

PVOID AllocateDeviceBuffer(ULONG size) {
    // ExAllocatePool2 returns zeroed memory, or null on failure. Non-paged memory is needed for
    // access at DISPATCH_LEVEL and for the MDL that maps the application buffer.
    return ExAllocatePool2(POOL_FLAG_NON_PAGED, size, kKxPoolTag);
}

// The product id from the USB device descriptor; 0 when the target can't be created.
USHORT ReadProductId(WDFDEVICE device, WDFUSBDEVICE* target) {
    *target = nullptr;
    // Without attributes the target becomes a child of the device, so the framework deletes it and
    // no path here has to.
    if (!NT_SUCCESS(WdfUsbTargetDeviceCreate(device, WDF_NO_OBJECT_ATTRIBUTES, target))) {
        *target = nullptr;
        return 0;
    }
    USB_DEVICE_DESCRIPTOR descriptor = {};
    WdfUsbTargetDeviceGetDeviceDescriptor(*target, &descriptor);
    return descriptor.idProduct;
}

NTSTATUS AllocateBuffers(DEVICE_CONTEXT* context) {
    // Prepare hardware can run again after a stop, so a buffer that already exists is kept and its
    // contents survive.
    if (context->avStreamBuffer == nullptr) {
        context->avStreamBufferSize = RoundUpToPages(kAvStreamBufferSize);
        context->avStreamBuffer = AllocateDeviceBuffer(context->avStreamBufferSize);
    }
    if (context->applicationBuffer == nullptr) {
        context->applicationBufferSize = kApplicationBufferAllocationSize;
        context->applicationBuffer = AllocateDeviceBuffer(context->applicationBufferSize);
    }
    // If only one allocation succeeded, its pointer stays in the context, and
    // EvtDeviceContextCleanup frees it.
    if (context->avStreamBuffer == nullptr || context->applicationBuffer == nullptr) {
        context->avStreamBufferSize = 0;
        context->applicationBufferSize = 0;
        return STATUS_NO_MEMORY;
    }
    context->dashboard = static_cast<DriverDashboard*>(context->applicationBuffer);
    // The same offset is used for the user view in MapApplicationBuffer, so both sides find the
    // ASIO area at the same place.
    context->asioArea = static_cast<PUCHAR>(context->applicationBuffer) + kAsioAreaOffset;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS EvtDevicePrepareHardware(WDFDEVICE Device, WDFCMRESLIST ResourcesRaw,
                                  WDFCMRESLIST ResourcesTranslated) {
    DEVICE_CONTEXT* context = GetDeviceContext(Device);
    if (context == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    NTSTATUS status = AllocateBuffers(context);
    if (!NT_SUCCESS(status))
        return status;
    // A repeated prepare keeps the model object and the USB target of the first one.
    if (context->device != nullptr)
        return STATUS_SUCCESS;

    WDFUSBDEVICE target = nullptr;
    const USHORT productId = ReadProductId(Device, &target);
    UsbDeviceRoot* device = CreateModelDevice(Device, productId);
    // Null stands for an unknown product id as well as for lack of memory, and both are reported
    // with the same status.
    if (device == nullptr) {
        KPLAT_TRACE_ERROR("no device object for product id 0x%04x", productId);
        return STATUS_NO_MEMORY;
    }
    // A constructor can't return a status, so the object is asked. It is deleted before the
    // context learns of it, and the other callbacks go on seeing null.
    if (!device->IsConstructed()) {
        delete device;
        return STATUS_NO_MEMORY;
    }
    if (target != nullptr)
        device->AdoptUsbDevice(target);
    // Stored before the start: if StartDevice fails, release hardware still finds the object to
    // shut down and the context cleanup still deletes it.
    context->device = device;
    status = device->StartDevice();
    if (!NT_SUCCESS(status))
        KPLAT_TRACE_ERROR("start of product id 0x%04x failed: 0x%08x", productId,
                          static_cast<unsigned>(status));
    return status;
}

NTSTATUS EvtDeviceReleaseHardware(WDFDEVICE Device, WDFCMRESLIST ResourcesTranslated) {
    KPLAT_TRACE_VERBOSE("release hardware");
    // Also after a failed start, where no self-managed I/O cleanup follows: streams, queues
    // and pipes stop while the framework objects they use are all still there.
    DEVICE_CONTEXT* context = GetDeviceContext(Device);
    if (context != nullptr && context->device != nullptr)
        context->device->Shutdown();
    return STATUS_SUCCESS;
}

NTSTATUS EvtDeviceD0Entry(WDFDEVICE Device, WDF_POWER_DEVICE_STATE PreviousState) {
    KPLAT_TRACE_INFO("D0 entry from %s", PowerStateName(PreviousState));
    DEVICE_CONTEXT* context = GetDeviceContext(Device);
    // Without a model object there is nothing to power up, and success lets the transition go on.
    if (context == nullptr || context->device == nullptr)
        return STATUS_SUCCESS;
    return context->device->OnD0Entry();
}

NTSTATUS EvtDeviceD0Exit(WDFDEVICE Device, WDF_POWER_DEVICE_STATE TargetState) {
    KPLAT_TRACE_INFO("D0 exit to %s", PowerStateName(TargetState));
    DEVICE_CONTEXT* context = GetDeviceContext(Device);
    if (context == nullptr || context->device == nullptr)
        return STATUS_SUCCESS;
    return context->device->OnD0Exit();
}

void EvtDeviceSurpriseRemoval(WDFDEVICE Device) {
    DEVICE_CONTEXT* context = GetDeviceContext(Device);
    if (context == nullptr)
        return;
    // Set before the model is told, so that code run from OnSurpriseRemoval already sees the flag.
    context->surpriseRemoved = TRUE;
    if (context->device != nullptr)
        context->device->OnSurpriseRemoval();
}

void EvtDeviceSelfManagedIoCleanup(WDFDEVICE Device) {
    DEVICE_CONTEXT* context = GetDeviceContext(Device);
    // Release hardware calls Shutdown as well, so it must tolerate being called more than once.
    if (context != nullptr && context->device != nullptr)
        context->device->Shutdown();
}

void EvtDeviceContextCleanup(WDFOBJECT Object) {
    DEVICE_CONTEXT* context = GetDeviceContext(Object);
    if (context == nullptr)
        return;
    // Only memory is freed here: the device object was shut down at release hardware, before
    // the framework disposed of the device's children.
    UsbDeviceRoot* device = context->device;
    // Cleared before the delete, so that a callback testing the pointer does not pick up an object
    // under destruction. The buffers are freed later, so the destructor may still use them.
    context->device = nullptr;
    delete device;
    // The full 2.5 s always pass between the delete and the freeing of the buffers. The wait
    // blocks, so this callback needs PASSIVE_LEVEL.
    for (int pause = 0; pause < kCleanupPauses; ++pause) {
        LARGE_INTEGER interval;
        interval.QuadPart = kCleanupPause;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    if (context->avStreamBuffer != nullptr)
        ExFreePoolWithTag(context->avStreamBuffer, kKxPoolTag);
    context->avStreamBuffer = nullptr;
    // A view that is still mapped into a process keeps the buffer.
    if (context->applicationBuffer != nullptr && ReadAcquire(&context->applicationMappings) == 0)
        ExFreePoolWithTag(context->applicationBuffer, kKxPoolTag);
    context->applicationBuffer = nullptr;
    // This pointer and the next lead into the application buffer, so they are cleared along with
    // it.
    context->dashboard = nullptr;
    context->asioArea = nullptr;
}
