// USB-MIDI device base: the bulk pipes. The IN pipe's continuous reader hands every
// transfer to the MIDI ports; the OUT pipe carries one write at a time, in chunks of at
// most maxWriteLength bytes, each sent with the 5-s time-out.
#include "kplat/Trace.h"
#include "midi/MidiUsbDevice.h"
#include "primitives/KernelPool.h"

namespace {

// Moves MIDI bytes between the two bulk pipes and midiPorts. The reader's completion passes each
// accepted transfer straight to ReceiveTransfer. A write goes from BeginWrite, which makes a
// request and its memory, through EndWrite to PumpWrite, which reuses that request chunk by chunk
// until EndOfWrite deletes it. Sender and completion share the write's fields, and chunkHandoff
// decides which of them carries on. SetMidiPipes has to come first, since reader and writes need
// its pipes and lengths.
ULONG PacketSizeOf(WDFUSBPIPE pipe) {
    if (pipe == nullptr)
        return 0;
    WDF_USB_PIPE_INFORMATION information;
    WDF_USB_PIPE_INFORMATION_INIT(&information);
    WdfUsbTargetPipeGetInformation(pipe, &information);
    return information.MaximumPacketSize;
}

} // namespace

void MidiUsbDevice::SetMidiPipes(WDFUSBPIPE inPipe, WDFUSBPIPE outPipe, ULONG readLength,
                                 ULONG writeLength) {
    midiInPipe = inPipe;
    midiOutPipe = outPipe;
    // Whole event packets: a length from the pipe is its packet size, a multiple of 4.
    maxReadLength = readLength != 0 ? readLength : PacketSizeOf(inPipe);
    maxWriteLength = writeLength != 0 ? writeLength : PacketSizeOf(outPipe);
}

NTSTATUS MidiUsbDevice::StartMidiInReader() {
    if (midiInPipe == nullptr || maxReadLength == 0)
        return STATUS_INVALID_DEVICE_REQUEST;
    WDF_USB_CONTINUOUS_READER_CONFIG config;
    WDF_USB_CONTINUOUS_READER_CONFIG_INIT(&config, &MidiUsbDevice::EvtMidiInReadComplete, this,
                                          maxReadLength);
    // With a single read pending, transfers arrive in the order the device sent them, which a
    // SysEx spread over several transfers depends on.
    config.NumPendingReads = 1;
    // This only configures the reader; its reads begin when OnD0Entry starts the pipe's target.
    const NTSTATUS status = WdfUsbTargetPipeConfigContinuousReader(midiInPipe, &config);
    if (!NT_SUCCESS(status))
        KPLAT_TRACE_ERROR("MIDI-in reader of %lu bytes: 0x%08x",
                          static_cast<unsigned long>(maxReadLength), static_cast<unsigned>(status));
    return status;
}

void MidiUsbDevice::EvtMidiInReadComplete(WDFUSBPIPE pipe, WDFMEMORY buffer, size_t bytes,
                                          WDFCONTEXT context) {
    auto* self = static_cast<MidiUsbDevice*>(context);
    if (self == nullptr || self->midiInPipe == nullptr || bytes == 0)
        return;
    if (bytes > self->maxReadLength) {
        KPLAT_TRACE_ERROR("MIDI-in transfer of %zu bytes exceeds the reader's %lu", bytes,
                          static_cast<unsigned long>(self->maxReadLength));
        return;
    }
    size_t size = 0;
    // The buffer is the framework's and is lent for this callback only, so ReceiveTransfer has to
    // take what it needs before it returns.
    const auto* data = static_cast<const uint8_t*>(WdfMemoryGetBuffer(buffer, &size));
    if (data == nullptr || size < bytes)
        return;
    self->midiPorts.ReceiveTransfer(data, static_cast<uint32_t>(bytes));
}

uint8_t* MidiUsbDevice::BeginWrite(uint32_t capacity) {
    // A writeRequest still set belongs to an unfinished write, whose fields a second one would
    // overwrite.
    if (midiOutPipe == nullptr || maxWriteLength == 0 || capacity == 0 || writeRequest != nullptr)
        return nullptr;
    WDFREQUEST request = nullptr;
    NTSTATUS status = WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES,
                                       WdfUsbTargetPipeGetIoTarget(midiOutPipe), &request);
    if (!NT_SUCCESS(status)) {
        KPLAT_TRACE_ERROR("MIDI-out request: 0x%08x", static_cast<unsigned>(status));
        return nullptr;
    }
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // As a child of the request the memory goes with it: one WdfObjectDelete of the request frees
    // both.
    attributes.ParentObject = request;
    WDFMEMORY memory = nullptr;
    PVOID buffer = nullptr;
    status = WdfMemoryCreate(&attributes, NonPagedPoolNx, kKxPoolTag, capacity, &memory, &buffer);
    if (!NT_SUCCESS(status)) {
        KPLAT_TRACE_ERROR("MIDI-out memory of %u bytes: 0x%08x", capacity,
                          static_cast<unsigned>(status));
        WdfObjectDelete(request);
        return nullptr;
    }
    // The members are set only after both objects exist, so a failure above leaves no half-made
    // write behind.
    writeRequest = request;
    writeMemory = memory;
    writeBuffer = static_cast<uint8_t*>(buffer);
    writeSize = capacity;
    return writeBuffer;
}

NTSTATUS MidiUsbDevice::EndWrite(uint32_t length) {
    if (writeRequest == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    // Both cases give the room back without OnWriteComplete, because nothing was in flight.
    if (length == 0 || length > writeSize) {
        WdfObjectDelete(writeRequest); // with its memory
        writeRequest = nullptr;
        writeMemory = nullptr;
        writeBuffer = nullptr;
        return length == 0 ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    }
    writeSize = length;
    writeSent = 0;
    // Set before the send, since the completion may run inside PumpWrite and clear the mark; set
    // afterwards, it would stay 1 with no write left to clear it.
    InterlockedExchange(&writesInFlight, 1);
    return PumpWrite();
}

NTSTATUS MidiUsbDevice::PumpWrite() {
    for (;;) {
        // Marked before the send, so that a completion arriving before the send returns, even on
        // another processor, leaves its result to this loop. Once the exchange below turns
        // kChunkSending into kChunkIdle, the completion owns the write and this method must touch
        // none of its fields.
        InterlockedExchange(&chunkHandoff, kChunkSending);
        if (!SendNextChunk()) {
            InterlockedExchange(&chunkHandoff, kChunkIdle);
            // The status is read before EndOfWrite deletes the request. A send that failed must
            // not report success or pending, or the caller would take the write as sent.
            NTSTATUS status = WdfRequestGetStatus(writeRequest);
            if (NT_SUCCESS(status) || status == STATUS_PENDING)
                status = STATUS_UNSUCCESSFUL;
            KPLAT_TRACE_ERROR("MIDI-out chunk at %lu of %lu bytes not sent: 0x%08x",
                              static_cast<unsigned long>(writeSent),
                              static_cast<unsigned long>(writeSize), static_cast<unsigned>(status));
            EndOfWrite();
            return status;
        }
        // The completion either comes later, or ran inside the send and left its result.
        if (InterlockedCompareExchange(&chunkHandoff, kChunkIdle, kChunkSending) == kChunkSending)
            return STATUS_SUCCESS;
        // The chunk is already done here. If that ended the write, the result is still
        // STATUS_SUCCESS, even for a chunk the device failed: the chunk was sent, and its error is
        // only traced.
        if (!OnChunkDone(chunkStatus, chunkWritten))
            return STATUS_SUCCESS;
    }
}

bool MidiUsbDevice::SendNextChunk() {
    const ULONG remaining = writeSize - writeSent;
    // With a limit of 64, a write of 160 bytes goes out as chunks of 64, 64 and 32 if the device
    // takes each in full.
    writeChunk = remaining < maxWriteLength ? remaining : maxWriteLength;
    WDF_REQUEST_REUSE_PARAMS reuse;
    WDF_REQUEST_REUSE_PARAMS_INIT(&reuse, WDF_REQUEST_REUSE_NO_FLAGS, STATUS_SUCCESS);
    NTSTATUS status = WdfRequestReuse(writeRequest, &reuse);
    if (!NT_SUCCESS(status))
        return false;
    // The chunk starts at writeSent within the same memory, so no bytes are copied between chunks.
    WDFMEMORY_OFFSET offset{writeSent, writeChunk};
    status = WdfUsbTargetPipeFormatRequestForWrite(midiOutPipe, writeRequest, writeMemory, &offset);
    if (!NT_SUCCESS(status)) {
        KPLAT_TRACE_ERROR("MIDI-out format: 0x%08x", static_cast<unsigned>(status));
        return false;
    }
    WdfRequestSetCompletionRoutine(writeRequest, &MidiUsbDevice::EvtMidiOutWriteComplete, this);
    WDF_REQUEST_SEND_OPTIONS options;
    WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
    WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, kWriteTimeout);
    // FALSE means the completion routine will not run, which is why PumpWrite then ends the write
    // itself.
    return WdfRequestSend(writeRequest, WdfUsbTargetPipeGetIoTarget(midiOutPipe), &options) != FALSE;
}

void MidiUsbDevice::EvtMidiOutWriteComplete(WDFREQUEST request, WDFIOTARGET target,
                                            PWDF_REQUEST_COMPLETION_PARAMS parameters,
                                            WDFCONTEXT context) {
    auto* self = static_cast<MidiUsbDevice*>(context);
    const NTSTATUS status = parameters->IoStatus.Status;
    ULONG written = 0;
    if (NT_SUCCESS(status) && parameters->Parameters.Usb.Completion != nullptr)
        written =
            static_cast<ULONG>(parameters->Parameters.Usb.Completion->Parameters.PipeWrite.Length);
    // Stored before the exchange, because the sender reads both as soon as it finds
    // kChunkDoneInline.
    self->chunkStatus = status;
    self->chunkWritten = written;
    // Completed inside the send: the sender goes on, without recursion.
    if (InterlockedCompareExchange(&self->chunkHandoff, kChunkDoneInline, kChunkSending) ==
        kChunkSending)
        return;
    // The sender has already left, so the completion owns the write and sends the next chunk
    // itself.
    if (self->OnChunkDone(status, written))
        self->PumpWrite();
}

bool MidiUsbDevice::OnChunkDone(NTSTATUS status, ULONG written) {
    if (!NT_SUCCESS(status)) {
        KPLAT_TRACE_ERROR("MIDI-out write: 0x%08x after %lu of %lu bytes",
                          static_cast<unsigned>(status), static_cast<unsigned long>(writeSent),
                          static_cast<unsigned long>(writeSize));
        EndOfWrite();
        return false;
    }
    // A count of 0 would repeat the same chunk endlessly; one above the chunk could push writeSent
    // past writeSize, and the unsigned remainder would wrap.
    if (written == 0 || written > writeChunk) {
        KPLAT_TRACE_ERROR("MIDI-out chunk of %lu bytes took %lu",
                          static_cast<unsigned long>(writeChunk),
                          static_cast<unsigned long>(written));
        EndOfWrite();
        return false;
    }
    // A short chunk is continued, not failed: if 32 of 64 bytes were taken, the next chunk starts
    // 32 bytes further on.
    writeSent += written;
    if (writeSent < writeSize)
        return true;
    EndOfWrite();
    return false;
}

void MidiUsbDevice::EndOfWrite() {
    // The fields are cleared before writesInFlight drops to 0, as the MIDI thread may then call
    // BeginWrite, which refuses while writeRequest is set. OnWriteComplete comes last, so that
    // whoever it wakes finds no write in flight.
    WDFREQUEST request = writeRequest;
    writeRequest = nullptr;
    writeMemory = nullptr;
    writeBuffer = nullptr;
    if (request != nullptr)
        WdfObjectDelete(request);
    InterlockedExchange(&writesInFlight, 0);
    midiPorts.OnWriteComplete();
}
