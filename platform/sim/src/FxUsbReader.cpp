// The framework's continuous reader of a bulk or interrupt IN pipe: reads of its own, sent
// through the pipe's I/O target, so that the target's stop holds them and its start sends
// them again; each completed read reaches the driver at DISPATCH_LEVEL.
#include "FxUsbTypes.h"
#include "ksim/Faults.h"

using namespace ksim;
using namespace ksim::detail;

namespace {

constexpr UCHAR kDefaultPendingReads = 2;

struct Read {
    WDFREQUEST request = nullptr;
    WDFMEMORY memory = nullptr;
    bool sent = false; // under the reader's mutex
};

struct Reader {
    WDF_USB_CONTINUOUS_READER_CONFIG config{};
    std::weak_ptr<FxUsbPipe> pipe;
    WDFUSBPIPE handle = nullptr;
    WDFIOTARGET target = nullptr;
    std::mutex mutex;
    std::vector<Read> reads; // fixed once the reader runs
};

VOID ReadDone(WDFREQUEST request, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params,
              WDFCONTEXT context);

// The pipe was replaced or is going away: its reads end.
bool Gone(const Reader& reader) {
    auto pipe = reader.pipe.lock();
    std::lock_guard<std::mutex> lock(FxLock());
    return !pipe || pipe->stale || pipe->target->state == TargetState::Closed;
}

bool Running(const Reader& reader) {
    auto pipe = reader.pipe.lock();
    std::lock_guard<std::mutex> lock(FxLock());
    return pipe && !pipe->stale && pipe->target->state == TargetState::Started;
}

// Sends a read that is not out; a read of a pipe that is gone is deleted.
void Send(Reader* reader, Read& read) {
    {
        std::lock_guard<std::mutex> lock(reader->mutex);
        if (read.sent || read.request == nullptr)
            return;
        read.sent = true;
    }
    if (Gone(*reader)) {
        WdfObjectDelete(read.request);
        std::lock_guard<std::mutex> lock(reader->mutex);
        read.request = nullptr;
        return;
    }
    WDF_REQUEST_REUSE_PARAMS reuse;
    WDF_REQUEST_REUSE_PARAMS_INIT(&reuse, WDF_REQUEST_REUSE_NO_FLAGS, STATUS_SUCCESS);
    if (!NT_SUCCESS(WdfRequestReuse(read.request, &reuse)))
        return;
    WDFMEMORY_OFFSET offset{reader->config.HeaderLength, reader->config.TransferLength};
    if (!NT_SUCCESS(WdfUsbTargetPipeFormatRequestForRead(reader->handle, read.request, read.memory,
                                                         &offset)))
        return;
    WdfRequestSetCompletionRoutine(read.request, ReadDone, reader);
    if (!WdfRequestSend(read.request, reader->target, WDF_NO_SEND_OPTIONS)) {
        std::lock_guard<std::mutex> lock(reader->mutex);
        read.sent = false;
    }
}

VOID ReadDone(WDFREQUEST request, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params,
              WDFCONTEXT context) {
    auto* reader = static_cast<Reader*>(context);
    const NTSTATUS status = params->IoStatus.Status;
    const auto* usb = params->Parameters.Usb.Completion;
    Read* read = nullptr;
    for (Read& r : reader->reads)
        if (r.request == request)
            read = &r;
    if (!read)
        return;
    {
        std::lock_guard<std::mutex> lock(reader->mutex);
        read->sent = false;
    }
    if (NT_SUCCESS(status)) {
        reader->config.EvtUsbTargetPipeReadComplete(
            reader->handle, read->memory, usb ? usb->Parameters.PipeRead.Length : 0,
            reader->config.EvtUsbTargetPipeReadCompleteContext);
    } else if (status != STATUS_CANCELLED && reader->config.EvtUsbTargetPipeReadersFailed &&
               !reader->config.EvtUsbTargetPipeReadersFailed(reader->handle, status,
                                                             usb ? usb->UsbdStatus : 0)) {
        return; // the driver ends the reader
    }
    // A stopped target's reads wait for its start; a gone pipe's reads end.
    if (Running(*reader) || Gone(*reader))
        Send(reader, *read);
}

} // namespace

KPLAT_API NTSTATUS WdfUsbTargetPipeConfigContinuousReader(WDFUSBPIPE handle,
                                                          PWDF_USB_CONTINUOUS_READER_CONFIG config) {
    const char* fn = "WdfUsbTargetPipeConfigContinuousReader";
    if (!CheckIrqlAtMost(PASSIVE_LEVEL, fn))
        return STATUS_INVALID_DEVICE_STATE;
    auto pipe = GetUsbPipe(handle, fn);
    if (!pipe)
        return STATUS_INVALID_HANDLE;
    if (!config || config->Size != sizeof(WDF_USB_CONTINUOUS_READER_CONFIG) ||
        !config->EvtUsbTargetPipeReadComplete || config->TransferLength == 0)
        return STATUS_INVALID_PARAMETER;
    if (!pipe->In() || (pipe->info.PipeType != WdfUsbPipeTypeBulk &&
                        pipe->info.PipeType != WdfUsbPipeTypeInterrupt))
        return STATUS_INVALID_DEVICE_REQUEST;
    if (!ReadLengthFitsPackets(*pipe, config->TransferLength))
        return STATUS_INVALID_BUFFER_SIZE;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        if (pipe->reader)
            return STATUS_INVALID_DEVICE_STATE; // one reader per pipe
    }
    auto reader = std::make_shared<Reader>();
    reader->config = *config;
    reader->pipe = pipe;
    reader->handle = handle;
    reader->target = static_cast<WDFIOTARGET>(pipe->target->Handle());
    const UCHAR count = config->NumPendingReads ? config->NumPendingReads : kDefaultPendingReads;
    const size_t bytes = config->HeaderLength + config->TransferLength + config->TrailerLength;
    auto undo = [&reader](NTSTATUS status) {
        for (Read& read : reader->reads)
            WdfObjectDelete(read.request); // with its memory
        return status;
    };
    for (UCHAR i = 0; i < count; ++i) {
        Read read;
        // The driver's, not the pipe's: a read ends only once its target has drained it.
        NTSTATUS status = WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, reader->target, &read.request);
        if (!NT_SUCCESS(status))
            return undo(status);
        WDF_OBJECT_ATTRIBUTES memoryAttributes = config->BufferAttributes
                                                     ? *config->BufferAttributes
                                                     : WDF_OBJECT_ATTRIBUTES{};
        if (!config->BufferAttributes)
            WDF_OBJECT_ATTRIBUTES_INIT(&memoryAttributes);
        memoryAttributes.ParentObject = read.request;
        status = WdfMemoryCreate(&memoryAttributes, NonPagedPoolNx, 0, bytes, &read.memory, nullptr);
        if (!NT_SUCCESS(status)) {
            WdfObjectDelete(read.request);
            return undo(status);
        }
        reader->reads.push_back(read);
    }
    Reader* r = reader.get();
    auto sendAll = [r] {
        for (Read& read : r->reads)
            Send(r, read);
    };
    {
        std::lock_guard<std::mutex> lock(FxLock());
        pipe->reader = reader;
        pipe->target->onStart = sendAll;
        pipe->target->onClose = sendAll; // what is not out is deleted
    }
    if (Running(*r))
        sendAll();
    return STATUS_SUCCESS;
}
