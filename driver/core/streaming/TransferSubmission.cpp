// Submission of a pair: its frames and quantum number are taken under the stream lock, both
// counts are raised before either transfer is sent, and a send that fails is taken as a
// completion with an error. Any IRQL up to DISPATCH_LEVEL; no lock held while sending.
#include "device/UsbDeviceRoot.h"

namespace {

void FillIsochUrb(PURB urb, USBD_PIPE_HANDLE pipe, ULONG flags, UCHAR* buffer, ULONG packets,
                  ULONG startFrame) {
    _URB_ISOCH_TRANSFER& u = urb->UrbIsochronousTransfer;
    RtlZeroMemory(&u, GET_ISO_URB_SIZE(packets) - sizeof(USBD_ISO_PACKET_DESCRIPTOR));
    u.Hdr.Length = static_cast<USHORT>(GET_ISO_URB_SIZE(packets) - sizeof(USBD_ISO_PACKET_DESCRIPTOR));
    u.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    u.PipeHandle = pipe;
    u.TransferFlags = flags;
    u.TransferBuffer = buffer;
    u.StartFrame = startFrame;
    u.NumberOfPackets = packets;
    u.ErrorCount = 0;
}

VOID EvtIsochTransferComplete(WDFREQUEST request, WDFIOTARGET target,
                              PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT context) {
    auto* pair = static_cast<TransferPair*>(context);
    pair->device->OnTransferComplete(request, params, pair);
}

} // namespace

void UsbDeviceRoot::SubmitTransfers(TransferPair* pair, bool asap) {
    if (pipes[kPipeIsochIn].pipe == nullptr || pipes[kPipeIsochOut].pipe == nullptr ||
        !stream.requestsAllocated)
        return;
    ULONG frame = 0;
    const bool haveFrame =
        NT_SUCCESS(WdfUsbTargetDeviceRetrieveCurrentFrameNumber(usbDevice, &frame));
    streamLock.Acquire();
    if (ReadAcquire(&streamState) <= kStreamIdle || pair->parked) {
        streamLock.Release();
        return;
    }
    // A stream that fell behind the bus starts again just ahead of it; frames only grow, so
    // two submissions never share a frame.
    if (haveFrame && static_cast<LONG>(stream.nextStartFrame - frame) < 1) {
        stream.nextStartFrame = frame + kScheduleLead;
        ++stream.reanchors;
    }
    pair->startFrame = stream.nextStartFrame;
    pair->sequence = stream.nextSequence++;
    pair->completed = false;
    pair->error = false;
    stream.nextStartFrame += static_cast<ULONG>(activePacketsPerQuantum);
    // Counted before either is sent: a completion always finds its own transfer counted, and
    // the drain never sees zero while this pair is on its way.
    InterlockedExchangeAdd(&pair->outstanding, 2);
    InterlockedExchangeAdd(&stream.transfersInFlight, 2);
    streamLock.Release();
    SubmitOutTransfer(pair, asap);
    SubmitInTransfer(pair, asap);
}

// Sends one formatted transfer; a failure to send completes it here with the error.
static void SendTransfer(UsbDeviceRoot* device, TransferPair* pair, TransferRecord* record,
                         WDFUSBPIPE pipe, NTSTATUS formatStatus) {
    NTSTATUS status = formatStatus;
    if (NT_SUCCESS(status)) {
        WdfRequestSetCompletionRoutine(record->request, EvtIsochTransferComplete, pair);
        if (WdfRequestSend(record->request, WdfUsbTargetPipeGetIoTarget(pipe), WDF_NO_SEND_OPTIONS))
            return;
        status = WdfRequestGetStatus(record->request);
    }
    KPLAT_TRACE_ERROR("isochronous send of pair %lu failed: 0x%08x",
                      static_cast<unsigned long>(pair->index), static_cast<unsigned>(status));
    WDF_USB_REQUEST_COMPLETION_PARAMS usb = {};
    usb.UsbdStatus = USBD_STATUS_DEV_NOT_RESPONDING;
    usb.Type = WdfUsbRequestTypePipeUrb;
    WDF_REQUEST_COMPLETION_PARAMS params;
    WDF_REQUEST_COMPLETION_PARAMS_INIT(&params);
    params.Type = WdfRequestTypeUsb;
    params.IoStatus.Status = NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    params.Parameters.Usb.Completion = &usb;
    device->OnSendFailed(pair);
    device->OnTransferComplete(record->request, &params, pair);
}

static NTSTATUS PrepareTransfer(TransferRecord* record, WDFUSBPIPE pipe) {
    WDF_REQUEST_REUSE_PARAMS reuse;
    WDF_REQUEST_REUSE_PARAMS_INIT(&reuse, WDF_REQUEST_REUSE_NO_FLAGS, STATUS_SUCCESS);
    NTSTATUS status = WdfRequestReuse(record->request, &reuse);
    if (!NT_SUCCESS(status))
        return status;
    return WdfUsbTargetPipeFormatRequestForUrb(pipe, record->request, record->urbMemory, nullptr);
}

void UsbDeviceRoot::SubmitInTransfer(TransferPair* pair, bool asap) {
    WDFUSBPIPE pipe = pipes[kPipeIsochIn].pipe;
    TransferRecord& in = pair->in;
    const ULONG packets = PacketsForFrames(static_cast<ULONG>(activePacketsPerQuantum));
    ULONG flags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    if (asap)
        flags |= USBD_START_ISO_TRANSFER_ASAP;
    FillIsochUrb(in.urb, WdfUsbTargetPipeWdmGetPipeHandle(pipe), flags, in.buffer, packets,
                 pair->startFrame);
    _URB_ISOCH_TRANSFER& u = in.urb->UrbIsochronousTransfer;
    u.TransferBufferLength = packets * in.packetSize;
    for (ULONG i = 0; i < packets; ++i) {
        u.IsoPacket[i].Offset = i * in.packetSize;
        u.IsoPacket[i].Length = in.packetSize;
        u.IsoPacket[i].Status = USBD_STATUS_SUCCESS;
    }
    SendTransfer(this, pair, &in, pipe, PrepareTransfer(&in, pipe));
}

void UsbDeviceRoot::SubmitOutTransfer(TransferPair* pair, bool asap) {
    WDFUSBPIPE pipe = pipes[kPipeIsochOut].pipe;
    TransferRecord& out = pair->out;
    const ULONG packets = PacketsForFrames(static_cast<ULONG>(activePacketsPerQuantum));
    FillIsochUrb(out.urb, WdfUsbTargetPipeWdmGetPipeHandle(pipe),
                 asap ? USBD_START_ISO_TRANSFER_ASAP : 0, out.buffer, packets, pair->startFrame);
    _URB_ISOCH_TRANSFER& u = out.urb->UrbIsochronousTransfer;
    ULONG offset = 0;
    for (ULONG i = 0; i < packets; ++i) {
        // The model's length, bounded by the endpoint and by what is left of the buffer.
        ULONG length = NextOutPacketLength();
        if (length > out.packetSize)
            length = out.packetSize;
        if (length > out.bufferBytes - offset)
            length = out.bufferBytes - offset;
        u.IsoPacket[i].Offset = offset;
        u.IsoPacket[i].Length = length;
        u.IsoPacket[i].Status = USBD_STATUS_SUCCESS;
        offset += length;
    }
    u.TransferBufferLength = offset;
    SendTransfer(this, pair, &out, pipe, PrepareTransfer(&out, pipe));
}
