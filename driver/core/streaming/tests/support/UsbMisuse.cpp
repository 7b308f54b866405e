// Transfers the framework's verifier refuses, sent on purpose by the tests.
#include "streaming/tests/support/StreamTestModel.h"

namespace {

// Completion routine for requests the tests create themselves: nobody waits for them, so they are
// deleted here.
VOID Forget(WDFREQUEST request, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS, WDFCONTEXT) {
    WdfObjectDelete(request);
}

// Takes ownership of the request. Forget deletes it after completion; when the send fails the
// completion routine does not run, so it is deleted on the spot.
void SendOwn(WDFREQUEST request, WDFUSBPIPE pipe) {
    WdfRequestSetCompletionRoutine(request, Forget, nullptr);
    if (!WdfRequestSend(request, WdfUsbTargetPipeGetIoTarget(pipe), WDF_NO_SEND_OPTIONS))
        WdfObjectDelete(request);
}

// Rebuilds the IN URB from nothing, with packets laid end to end. Eight packets of 200 bytes give
// a 1600-byte buffer and offsets 0, 200 and so on up to 1400.
void FillIn(TransferRecord& in, WDFUSBPIPE pipe, ULONG packets, ULONG startFrame) {
    _URB_ISOCH_TRANSFER& u = in.urb->UrbIsochronousTransfer;
    RtlZeroMemory(&u, sizeof(u));
    // The URB structure already contains one packet descriptor, so one is taken off the macro's
    // size, which adds a descriptor for each packet.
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
    // Only the request is new. The URB memory is pair 0's, which the running stream has already
    // submitted with its own request.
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
    // A request that has been used must be reinitialised before it is formatted again. It stays
    // pair 7's, so it is not deleted here.
    WdfRequestReuse(out.request, &reuse);
    WdfUsbTargetPipeFormatRequestForUrb(pipe, out.request, out.urbMemory, nullptr);
}

void StreamTestModel::SendInTransferWithShortBuffer() {
    ULONG frame = 0;
    WdfUsbTargetDeviceRetrieveCurrentFrameNumber(usbDevice, &frame);
    // A start frame well ahead of the current one keeps the transfer's schedule from being in the
    // past.
    SendIdleInTransfer(frame + 100, true);
}

void StreamTestModel::SendInTransferAt(ULONG startFrame) {
    SendIdleInTransfer(startFrame, false);
}

// Pair 7 must be idle, because its URB is overwritten; a running stream may therefore use pairs 0
// to 6 only. A fresh request carries the URB, so that SendOwn can delete it without touching the
// pair's own request.
void StreamTestModel::SendIdleInTransfer(ULONG startFrame, bool shortBuffer) {
    TransferRecord& in = stream.pairs[7].in;
    WDFUSBPIPE pipe = pipes[kPipeIsochIn].pipe;
    const ULONG packets = PacketsForFrames(1);
    FillIn(in, pipe, packets, startFrame);
    // Cuts the length to one byte before the last packet's offset: 8 packets of 200 bytes declare
    // 1399 bytes while the last packet starts at 1400. This needs at least two packets.
    if (shortBuffer)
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

// Bulk pipes, for the continuous reader and the writes.
NTSTATUS StreamTestModel::StartBulkReader(UCHAR interfaceNumber) {
    const UCHAR count = WdfUsbTargetDeviceGetNumInterfaces(usbDevice);
    ULONG inPacketSize = 0; // a read is a whole number of the IN endpoint's packets
    for (UCHAR index = 0; index < count; ++index) {
        WDFUSBINTERFACE usbInterface = WdfUsbTargetDeviceGetInterface(usbDevice, index);
        if (WdfUsbInterfaceGetInterfaceNumber(usbInterface) != interfaceNumber)
            continue;
        for (UCHAR p = 0; p < WdfUsbInterfaceGetNumConfiguredPipes(usbInterface); ++p) {
            WDF_USB_PIPE_INFORMATION info;
            WDF_USB_PIPE_INFORMATION_INIT(&info);
            WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(usbInterface, p, &info);
            if (info.PipeType != WdfUsbPipeTypeBulk)
                continue;
            const bool in = WdfUsbTargetPipeIsInEndpoint(pipe);
            SetPipe(in ? kPipeBulkIn : kPipeBulkOut, pipe, usbInterface);
            if (in)
                inPacketSize = info.MaximumPacketSize;
        }
    }
    if (pipes[kPipeBulkIn].pipe == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    WDF_USB_CONTINUOUS_READER_CONFIG config;
    WDF_USB_CONTINUOUS_READER_CONFIG_INIT(&config, BulkReadComplete, this, inPacketSize);
    return WdfUsbTargetPipeConfigContinuousReader(pipes[kPipeBulkIn].pipe, &config);
}

// Appends just the bytes that arrived, which may be fewer than the buffer holds. The lock is
// needed because BulkBytes may copy the vector at the same time.
VOID StreamTestModel::BulkReadComplete(WDFUSBPIPE, WDFMEMORY buffer, size_t bytes,
                                       WDFCONTEXT context) {
    auto* self = static_cast<StreamTestModel*>(context);
    const auto* data = static_cast<const uint8_t*>(WdfMemoryGetBuffer(buffer, nullptr));
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->bulkBytes_.insert(self->bulkBytes_.end(), data, data + bytes);
}

NTSTATUS StreamTestModel::WriteBulk(const void* bytes, ULONG length, ULONG* written) {
    WDF_MEMORY_DESCRIPTOR memory;
    // The descriptor takes a non-const pointer, but a write only reads from the buffer.
    WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&memory, const_cast<void*>(bytes), length);
    // Blocks until the write completes, so it must be called at PASSIVE_LEVEL. No send options
    // means no timeout.
    return WdfUsbTargetPipeWriteSynchronously(pipes[kPipeBulkOut].pipe, WDF_NO_HANDLE,
                                              WDF_NO_SEND_OPTIONS, &memory, written);
}

std::vector<uint8_t> StreamTestModel::BulkBytes() {
    // Returns a copy made under the lock, so the caller can inspect it while the reader goes on.
    std::lock_guard<std::mutex> lock(mutex_);
    return bulkBytes_;
}
