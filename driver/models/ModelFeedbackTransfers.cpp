// Transfer records of the group with a settable clock: without its explicit-feedback
// endpoint the device cannot stream; with it, eight more isochronous IN requests and
// buffers for that endpoint beside the root's. The engine does not send them. PASSIVE_LEVEL.
#include "ModelInstances.h"

namespace {

ULONG FeedbackPacketBytes(const USB_ENDPOINT_DESCRIPTOR* endpoint) {
    return endpoint != nullptr ? endpoint->wMaxPacketSize & 0x7FF : 0;
}

} // namespace

template <class Base> NTSTATUS ModelDevice<Base>::AllocateTransferRequests() {
    if (!_record.feedbackRequests)
        return Base::AllocateTransferRequests();
    if (_feedbackEndpoint == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    NTSTATUS status = Base::AllocateTransferRequests();
    if (!NT_SUCCESS(status))
        return status;
    const ULONG packets = this->PacketsForFrames(kLargestQuantumFrames);
    const ULONG urbBytes = kUrbFixedBytes + kUrbPacketBytes * packets;
    for (TransferRecord& record : _feedbackTransfers) {
        if (record.request != nullptr)
            continue;
        WDF_OBJECT_ATTRIBUTES attributes;
        WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, ISOCH_CONTEXT);
        WDFREQUEST request = nullptr;
        status =
            WdfRequestCreate(&attributes, WdfUsbTargetDeviceGetIoTarget(this->usbDevice), &request);
        if (!NT_SUCCESS(status))
            return status;
        ISOCH_CONTEXT* context = GetIsochContext(request);
        context->pair = nullptr;
        context->in = TRUE;
        WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
        attributes.ParentObject = request;
        WDFMEMORY memory = nullptr;
        PVOID urb = nullptr;
        status = WdfMemoryCreate(&attributes, NonPagedPoolNx, kKxPoolTag, urbBytes, &memory, &urb);
        if (!NT_SUCCESS(status)) {
            WdfObjectDelete(request);
            return status;
        }
        record.request = request;
        record.urbMemory = memory;
        record.urb = static_cast<PURB>(urb);
        record.packetSize = FeedbackPacketBytes(_feedbackEndpoint);
    }
    return STATUS_SUCCESS;
}

template <class Base> NTSTATUS ModelDevice<Base>::AllocateTransferBuffers() {
    NTSTATUS status = Base::AllocateTransferBuffers();
    if (!NT_SUCCESS(status) || !_record.feedbackRequests || _feedbackEndpoint == nullptr ||
        _feedbackTransfers[0].buffer != nullptr)
        return status;
    const ULONG bytes =
        this->PacketsForFrames(kLargestQuantumFrames) * FeedbackPacketBytes(_feedbackEndpoint);
    for (TransferRecord& record : _feedbackTransfers) {
        record.buffer = static_cast<UCHAR*>(PoolAllocate(bytes));
        if (record.buffer == nullptr) {
            FreeTransferBuffers();
            return STATUS_NO_MEMORY;
        }
        record.bufferBytes = bytes;
    }
    return STATUS_SUCCESS;
}

template <class Base> LONG ModelDevice<Base>::FreeTransferRequests() {
    const LONG result = Base::FreeTransferRequests();
    for (TransferRecord& record : _feedbackTransfers) {
        if (record.request != nullptr)
            WdfObjectDelete(record.request); // the URB memory goes with it
        record.request = nullptr;
        record.urbMemory = nullptr;
        record.urb = nullptr;
    }
    return result;
}

template <class Base> void ModelDevice<Base>::FreeTransferBuffers() {
    Base::FreeTransferBuffers();
    for (TransferRecord& record : _feedbackTransfers) {
        PoolFree(record.buffer);
        record.buffer = nullptr;
        record.bufferBytes = 0;
    }
}

#define KX_INSTANTIATE(B)                                                                          \
    template NTSTATUS ModelDevice<B>::AllocateTransferRequests();                                  \
    template NTSTATUS ModelDevice<B>::AllocateTransferBuffers();                                   \
    template LONG ModelDevice<B>::FreeTransferRequests();                                          \
    template void ModelDevice<B>::FreeTransferBuffers();
KX_MODEL_BASES(KX_INSTANTIATE)
