// IM_USB_CONTROL_PACKET: an application's control transfer. The request's input and output
// share one system buffer, so the setup packet is copied out before a data stage can
// overwrite it. PASSIVE_LEVEL.
#include <kx/KxMessages.h>

#include "device/AudioDeviceBase.h"
#include "device/RequestBuffers.h"

namespace {

constexpr size_t kSetupOffset = sizeof(MessageHeader);
constexpr size_t kDataOffset = kSetupOffset + sizeof(UsbSetupPacket);

} // namespace

NTSTATUS AudioDeviceBase::SendUsbControlPacket(KX_MESSAGE_OPERATION_ARGS) {
    *bytes = 0;
    const UCHAR* message = nullptr;
    size_t length = 0;
    NTSTATUS status = RetrievePayload(request, inputLength, kDataOffset, &message, &length);
    if (!NT_SUCCESS(status))
        return status;
    MessageHeader header;
    UsbSetupPacket setup;
    RtlCopyMemory(&header, message, sizeof(header));
    RtlCopyMemory(&setup, message + kSetupOffset, sizeof(setup));
    const size_t wanted = setup.wLength;

    if (setup.bmRequestType & kUsbSetupDeviceToHost) {
        UCHAR* reply = nullptr;
        status = RetrieveReply(request, outputLength, sizeof(MessageHeader) + wanted, &reply);
        if (!NT_SUCCESS(status))
            return status;
        status = SendControlTransfer(&setup, wanted ? reply + sizeof(MessageHeader) : nullptr);
        if (!NT_SUCCESS(status))
            return status;
        header.size = static_cast<uint32_t>(sizeof(MessageHeader) + setup.wLength);
        RtlCopyMemory(reply, &header, sizeof(header));
        *bytes = header.size;
        return STATUS_SUCCESS;
    }
    if (length < kDataOffset + wanted)
        return STATUS_INVALID_DEVICE_REQUEST;
    // The data stage leaves from a copy: the system buffer is not the transfer's to keep.
    UCHAR* data = nullptr;
    if (wanted != 0) {
        data = static_cast<UCHAR*>(PoolAllocate(wanted));
        if (data == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        RtlCopyMemory(data, message + kDataOffset, wanted);
    }
    status = SendControlTransfer(&setup, data);
    PoolFree(data);
    if (NT_SUCCESS(status) && setup.wLength < wanted)
        return STATUS_INVALID_DEVICE_REQUEST;
    return status;
}
