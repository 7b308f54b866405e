// Transfer requests, URB memory and data buffers of the eight pairs: allocated at device
// start, freed only once the stream has stopped and drained. PASSIVE_LEVEL.
#include "device/UsbDeviceRoot.h"

namespace {

// The low 11 bits of wMaxPacketSize hold the packet size and the bits above them are masked off:
// 0x0920 gives 288. A missing endpoint yields 0, which AllocateTransferBuffers rejects.
ULONG PacketSizeOf(const USB_ENDPOINT_DESCRIPTOR* endpoint) {
    return endpoint != nullptr ? static_cast<ULONG>(endpoint->wMaxPacketSize & 0x7FF) : 0;
}

// The requests belong to the driver, not the device: they are deleted by FreeTransferRequests
// once drained, whichever way the device goes.
NTSTATUS CreateTransfer(WDFUSBDEVICE usbDevice, ULONG urbBytes, TransferPair* pair, bool in,
                        TransferRecord* record) {
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, ISOCH_CONTEXT);
    WDFREQUEST request = nullptr;
    NTSTATUS status =
        WdfRequestCreate(&attributes, WdfUsbTargetDeviceGetIoTarget(usbDevice), &request);
    if (!NT_SUCCESS(status)) {
        KPLAT_TRACE_ERROR("WdfRequestCreate for pair %lu: 0x%08x",
                          static_cast<unsigned long>(pair->index), static_cast<unsigned>(status));
        return status;
    }
    // The context leads from a bare request back to its pair and direction.
    ISOCH_CONTEXT* context = GetIsochContext(request);
    context->pair = pair;
    context->in = in ? TRUE : FALSE;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // Parenting the URB memory to the request ties their lifetimes, so deleting the request is the
    // only cleanup needed.
    attributes.ParentObject = request;
    WDFMEMORY memory = nullptr;
    PVOID urb = nullptr;
    status = WdfMemoryCreate(&attributes, NonPagedPoolNx, kKxPoolTag, urbBytes, &memory, &urb);
    if (!NT_SUCCESS(status)) {
        KPLAT_TRACE_ERROR("WdfMemoryCreate for the URB of pair %lu: 0x%08x",
                          static_cast<unsigned long>(pair->index), static_cast<unsigned>(status));
        WdfObjectDelete(request);
        return status;
    }
    // The record is filled only once both objects exist; a failure above leaves it as it was, with
    // nothing half-built for DeleteTransfer to find.
    record->request = request;
    record->urbMemory = memory;
    record->urb = static_cast<PURB>(urb);
    return STATUS_SUCCESS;
}

// The null test and the clearing let this run over pairs that were only partly created, and run
// again later without deleting a request twice.
void DeleteTransfer(TransferRecord* record) {
    if (record->request != nullptr)
        WdfObjectDelete(record->request); // the URB memory goes with it
    record->request = nullptr;
    record->urbMemory = nullptr;
    record->urb = nullptr;
}

} // namespace

NTSTATUS UsbDeviceRoot::AllocateTransferBuffers() {
    TransferPair* pairs = stream.pairs;
    // Pair 0 stands for all eight, because a failed allocation below frees every buffer again.
    if (pairs[0].in.buffer != nullptr)
        return STATUS_SUCCESS;
    // Sized for the largest quantum, so a shorter one fits the same buffers.
    const ULONG packets = PacketsForFrames(kLargestQuantumFrames);
    const ULONG inBytes = packets * PacketSizeOf(endpoints.isochIn);
    const ULONG outBytes = packets * PacketSizeOf(endpoints.isochOut);
    if (inBytes == 0 || outBytes == 0)
        return STATUS_INVALID_DEVICE_REQUEST;
    for (ULONG i = 0; i < kTransferPairs; ++i) {
        pairs[i].in.buffer = static_cast<UCHAR*>(PoolAllocate(inBytes));
        pairs[i].out.buffer = static_cast<UCHAR*>(PoolAllocate(outBytes));
        if (pairs[i].in.buffer == nullptr || pairs[i].out.buffer == nullptr) {
            // Either pointer may be null here, as may those of later pairs; PoolFree ignores null.
            UsbDeviceRoot::FreeTransferBuffers();
            return STATUS_NO_MEMORY;
        }
        pairs[i].in.bufferBytes = inBytes;
        pairs[i].out.bufferBytes = outBytes;
    }
    return STATUS_SUCCESS;
}

void UsbDeviceRoot::FreeTransferBuffers() {
    for (TransferPair& pair : stream.pairs) {
        PoolFree(pair.in.buffer);
        PoolFree(pair.out.buffer);
        // Clearing the pointers makes a repeated call harmless and lets AllocateTransferBuffers
        // allocate afresh, since it tests pair 0's pointer.
        pair.in.buffer = nullptr;
        pair.out.buffer = nullptr;
        pair.in.bufferBytes = 0;
        pair.out.bufferBytes = 0;
    }
}

NTSTATUS UsbDeviceRoot::AllocateTransferRequests() {
    if (stream.requestsAllocated)
        return STATUS_SUCCESS;
    if (captureChannels == 0 || renderChannels == 0 || endpoints.isochIn == nullptr ||
        endpoints.isochOut == nullptr || usbDevice == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    // At high speed the service period is 2^(bInterval-1) microframes, so 1 means every microframe
    // and 4 means every eighth, once a frame. Other intervals are refused.
    if (atHighSpeed && endpoints.isochIn->bInterval != 1 && endpoints.isochIn->bInterval != 4)
        return STATUS_INVALID_DEVICE_REQUEST;
    NTSTATUS status = AllocateTransferBuffers();
    if (!NT_SUCCESS(status))
        return status;
    const ULONG packets = PacketsForFrames(kLargestQuantumFrames);
    // For example, 48 packets need 152 + 12 * 48 = 728 bytes.
    const ULONG urbBytes = kUrbFixedBytes + kUrbPacketBytes * packets;
    for (ULONG i = 0; i < kTransferPairs; ++i) {
        TransferPair& pair = stream.pairs[i];
        // Set before any request is created, because CreateTransfer traces the index and the
        // completion routine reaches the root through device.
        pair.index = i;
        pair.device = this;
        pair.in.packetSize = PacketSizeOf(endpoints.isochIn);
        pair.out.packetSize = PacketSizeOf(endpoints.isochOut);
    }
    // All IN requests are created first, then all OUT requests; the status test in both loop
    // conditions ends the work at the first failure.
    for (int direction = 0; direction < 2 && NT_SUCCESS(status); ++direction) {
        for (ULONG i = 0; i < kTransferPairs && NT_SUCCESS(status); ++i) {
            TransferPair& pair = stream.pairs[i];
            status = CreateTransfer(usbDevice, urbBytes, &pair, direction == 0,
                                    direction == 0 ? &pair.in : &pair.out);
        }
    }
    if (!NT_SUCCESS(status)) {
        // Only the requests are undone. The data buffers stay, and a later attempt finds and
        // reuses them through the early return in AllocateTransferBuffers.
        for (TransferPair& pair : stream.pairs) {
            DeleteTransfer(&pair.in);
            DeleteTransfer(&pair.out);
        }
        return status;
    }
    // Set only when all sixteen requests exist; until then SubmitTransfers returns without
    // sending.
    stream.requestsAllocated = true;
    // A client that cannot be had stays absent; the start goes on.
    if (!NT_SUCCESS(CreateAudioClients()))
        KPLAT_TRACE_ERROR("audio clients not created");
    return STATUS_SUCCESS;
}

LONG UsbDeviceRoot::FreeTransferRequests() {
    // The stop has to come before the wait, since a stream still running could submit further
    // transfers while the drain is awaited.
    StopStream(false);
    // Nothing is freed while the host controller may still touch it.
    WaitForStreamDrain();
    FreeTransferBuffers();
    for (TransferPair& pair : stream.pairs) {
        DeleteTransfer(&pair.in);
        DeleteTransfer(&pair.out);
    }
    // With the flag cleared, SubmitTransfers refuses to send and the next AllocateTransferRequests
    // builds everything anew.
    stream.requestsAllocated = false;
    return 0;
}
