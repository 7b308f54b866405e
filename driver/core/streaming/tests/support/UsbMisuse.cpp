// Transfers the framework's verifier refuses, sent on purpose by the tests.
#include "streaming/tests/support/StreamTestModel.h"

namespace {

VOID Forget(WDFREQUEST request, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS, WDFCONTEXT) {
    WdfObjectDelete(request);
}

void SendOwn(WDFREQUEST request, WDFUSBPIPE pipe) {
    WdfRequestSetCompletionRoutine(request, Forget, nullptr);
    if (!WdfRequestSend(request, WdfUsbTargetPipeGetIoTarget(pipe), WDF_NO_SEND_OPTIONS))
        WdfObjectDelete(request);
}

void FillIn(TransferRecord& in, WDFUSBPIPE pipe, ULONG packets, ULONG startFrame) {
    _URB_ISOCH_TRANSFER& u = in.urb->UrbIsochronousTransfer;
    RtlZeroMemory(&u, sizeof(u));
    u.Hdr.Length = static_cast<USHORT>(GET_ISO_URB_SIZE(packets) - sizeof(USBD_ISO_PACKET_DESCRIPTOR));
    u.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    u.PipeHandle = WdfUsbTargetPipeWdmGetPipeHandle(pipe);
    u.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    u.TransferBuffer = in.buffer;
    u.TransferBufferLength = packets * in.packetSize;
    u.StartFrame = startFrame;
    u.NumberOfPackets = packets;
    for (ULONG i = 0; i < packets; ++i) {
        u.IsoPacket[i].Offset = i * in.packetSize;
        u.IsoPacket[i].Length = in.packetSize;
    }
}

} // namespace

void StreamTestModel::SendInFlightUrbAgain() {
    WDFREQUEST request = nullptr;
    if (!NT_SUCCESS(WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, nullptr, &request)))
        return;
    WDFUSBPIPE pipe = pipes[kPipeIsochIn].pipe;
    if (!NT_SUCCESS(WdfUsbTargetPipeFormatRequestForUrb(pipe, request, stream.pairs[0].in.urbMemory,
                                                        nullptr))) {
        WdfObjectDelete(request);
        return;
    }
    SendOwn(request, pipe);
}

void StreamTestModel::SendOutTransferOn(WDFUSBPIPE pipe) {
    TransferRecord& out = stream.pairs[7].out;
    WDF_REQUEST_REUSE_PARAMS reuse;
    WDF_REQUEST_REUSE_PARAMS_INIT(&reuse, WDF_REQUEST_REUSE_NO_FLAGS, STATUS_SUCCESS);
    WdfRequestReuse(out.request, &reuse);
    WdfUsbTargetPipeFormatRequestForUrb(pipe, out.request, out.urbMemory, nullptr);
}

void StreamTestModel::SendInTransferWithShortBuffer() {
    TransferRecord& in = stream.pairs[7].in;
    WDFUSBPIPE pipe = pipes[kPipeIsochIn].pipe;
    ULONG frame = 0;
    WdfUsbTargetDeviceRetrieveCurrentFrameNumber(usbDevice, &frame);
    const ULONG packets = PacketsForFrames(1);
    FillIn(in, pipe, packets, frame + 100);
    in.urb->UrbIsochronousTransfer.TransferBufferLength = (packets - 1) * in.packetSize - 1;
    WDFREQUEST request = nullptr;
    if (!NT_SUCCESS(WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, nullptr, &request)))
        return;
    if (!NT_SUCCESS(WdfUsbTargetPipeFormatRequestForUrb(pipe, request, in.urbMemory, nullptr))) {
        WdfObjectDelete(request);
        return;
    }
    SendOwn(request, pipe);
}
