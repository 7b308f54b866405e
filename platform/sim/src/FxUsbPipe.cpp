// Framework USB pipes in the simulation: information, URB, read and write formatting,
// synchronous transfers, reset and abort, control transfers and the frame number.
#include "FxUsbTypes.h"
#include "ksim/Faults.h"

using namespace ksim;
using namespace ksim::detail;

namespace ksim::detail {

std::shared_ptr<FxUsbPipe> GetUsbPipe(WDFUSBPIPE handle, const char* function) {
    auto pipe = FxGet<FxUsbPipe>(handle, FxType::UsbPipe, function);
    if (!pipe)
        return nullptr;
    std::lock_guard<std::mutex> lock(FxLock());
    if (pipe->stale) {
        SimVerifier::Report(SimCheck::UsbStalePipe,
                            Format("%s: pipe %p (endpoint 0x%02x) belongs to a configuration or "
                                   "setting that was replaced",
                                   function, static_cast<void*>(handle),
                                   pipe->info.EndpointAddress));
        return nullptr;
    }
    return pipe;
}

NTSTATUS FormatUsbRequest(const std::shared_ptr<FxRequest>& request,
                          const std::shared_ptr<FxIoTarget>& target,
                          std::shared_ptr<FxUsbTransfer> transfer, const char* function) {
    std::lock_guard<std::mutex> lock(FxLock());
    if (!request->driverCreated || request->state == RequestState::Sent) {
        SimVerifier::Report(SimCheck::RequestNotOwned,
                            Format("%s: request %p cannot be formatted now", function,
                                   reinterpret_cast<void*>(request->handle)));
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    request->kind = WdfRequestTypeUsb;
    request->code = 0;
    request->target = target;
    request->formattedInput = nullptr;
    request->formattedOutput = transfer->memory;
    request->usbTransfer = std::move(transfer);
    return STATUS_SUCCESS;
}

std::shared_ptr<FxIoTarget> NewUsbTarget(const std::shared_ptr<SimUsbDevice>& usb,
                                         FxObject* parent, const char* function) {
    auto target = std::make_shared<FxIoTarget>();
    std::weak_ptr<SimUsbDevice> weak = usb;
    target->handler = [weak](const std::shared_ptr<FxRequest>& request) {
        auto device = weak.lock();
        if (!device || !request->usbTransfer) {
            CompleteSentRequest(request, STATUS_INVALID_DEVICE_REQUEST, 0);
            return;
        }
        HostSubmit(device->Host(), request);
    };
    target->cancel = [weak](const std::shared_ptr<FxRequest>& request) {
        if (auto device = weak.lock())
            HostCancel(device->Host(), request);
        else
            CompleteSentRequest(request, STATUS_CANCELLED, 0);
    };
    FxRegister(target, nullptr, parent, function);
    return target;
}

} // namespace ksim::detail

namespace {

std::shared_ptr<FxRequest> GetRequest(WDFREQUEST handle, const char* function) {
    return FxGet<FxRequest>(handle, FxType::Request, function);
}

// The memory's buffer from the offset on, or null with the reason reported.
uint8_t* MemoryAt(WDFMEMORY handle, PWDFMEMORY_OFFSET offset, size_t* length,
                  const char* function) {
    auto memory = FxGet<FxMemory>(handle, FxType::Memory, function);
    if (!memory)
        return nullptr;
    size_t start = offset ? offset->BufferOffset : 0;
    size_t room = start <= memory->size ? memory->size - start : 0;
    if (offset && offset->BufferLength != 0) {
        if (offset->BufferLength > room) {
            SimVerifier::Report(SimCheck::UsbBadTransfer,
                                Format("%s: offset and length pass the end of the memory", function));
            return nullptr;
        }
        room = offset->BufferLength;
    }
    if (start > memory->size) {
        SimVerifier::Report(SimCheck::UsbBadTransfer,
                            Format("%s: offset past the end of the memory", function));
        return nullptr;
    }
    *length = room;
    return static_cast<uint8_t*>(memory->buffer) + start;
}

} // namespace

namespace ksim::detail {

bool ReadLengthFitsPackets(FxUsbPipe& pipe, size_t length) {
    const ULONG packet = pipe.info.MaximumPacketSize;
    if (!pipe.In() || packet == 0 ||
        (pipe.info.PipeType != WdfUsbPipeTypeBulk && pipe.info.PipeType != WdfUsbPipeTypeInterrupt))
        return true;
    std::lock_guard<std::mutex> lock(FxLock());
    return pipe.noMaxPacketCheck || length % packet == 0;
}

} // namespace ksim::detail

namespace {

NTSTATUS FormatPipe(WDFUSBPIPE pipeHandle, WDFREQUEST requestHandle, FxUsbTransfer::Kind kind,
                    WDFMEMORY memory, PWDFMEMORY_OFFSET offset, const char* function) {
    auto pipe = GetUsbPipe(pipeHandle, function);
    auto request = GetRequest(requestHandle, function);
    if (!pipe || !request)
        return STATUS_INVALID_HANDLE;
    auto transfer = std::make_shared<FxUsbTransfer>();
    transfer->kind = kind;
    transfer->pipe = pipe;
    transfer->usb = pipe->usb;
    size_t room = 0;
    uint8_t* bytes = MemoryAt(memory, offset, &room, function);
    if (!bytes)
        return STATUS_INVALID_PARAMETER;
    if (kind == FxUsbTransfer::Kind::Read && !ReadLengthFitsPackets(*pipe, room))
        return STATUS_INVALID_BUFFER_SIZE;
    if (kind == FxUsbTransfer::Kind::Urb) {
        transfer->urb = reinterpret_cast<PURB>(bytes);
        transfer->urbRoom = room;
    } else {
        transfer->buffer = bytes;
        transfer->length = room;
        transfer->memory = memory;
        transfer->offset = offset ? offset->BufferOffset : 0;
    }
    return FormatUsbRequest(request, pipe->target, std::move(transfer), function);
}

// Sends a request of our own synchronously with the caller's time-out; the request's status.
NTSTATUS SendOwn(WDFREQUEST request, WDFIOTARGET target, PWDF_REQUEST_SEND_OPTIONS options,
                 ULONG_PTR* information) {
    WDF_REQUEST_SEND_OPTIONS sync;
    WDF_REQUEST_SEND_OPTIONS_INIT(&sync, WDF_REQUEST_SEND_OPTION_SYNCHRONOUS);
    if (options && (options->Flags & WDF_REQUEST_SEND_OPTION_TIMEOUT))
        WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&sync, options->Timeout);
    if (options && (options->Flags & WDF_REQUEST_SEND_OPTION_IGNORE_TARGET_STATE))
        sync.Flags |= WDF_REQUEST_SEND_OPTION_IGNORE_TARGET_STATE;
    WdfRequestSend(request, target, &sync);
    if (information)
        *information = WdfRequestGetInformation(request);
    return WdfRequestGetStatus(request);
}

NTSTATUS PipeSynchronously(WDFUSBPIPE pipeHandle, WDFREQUEST requestHandle,
                           PWDF_REQUEST_SEND_OPTIONS options, PWDF_MEMORY_DESCRIPTOR descriptor,
                           PULONG bytes, FxUsbTransfer::Kind kind, const char* function) {
    if (bytes)
        *bytes = 0;
    if (!CheckIrqlAtMost(PASSIVE_LEVEL, function))
        return STATUS_INVALID_DEVICE_STATE;
    auto pipe = GetUsbPipe(pipeHandle, function);
    if (!pipe)
        return STATUS_INVALID_HANDLE;
    if (!descriptor || !descriptor->u.Buffer)
        return STATUS_INVALID_PARAMETER;
    WDFREQUEST own = requestHandle;
    if (!own && !NT_SUCCESS(WdfRequestCreate(nullptr, nullptr, &own)))
        return STATUS_INSUFFICIENT_RESOURCES;
    WDFMEMORY memory = nullptr;
    NTSTATUS status = WdfMemoryCreatePreallocated(nullptr, descriptor->u.Buffer,
                                                  descriptor->u.Length, &memory);
    if (NT_SUCCESS(status))
        status = FormatPipe(pipeHandle, own, kind, memory, nullptr, function);
    if (NT_SUCCESS(status)) {
        ULONG_PTR information = 0;
        status = SendOwn(own, static_cast<WDFIOTARGET>(pipe->target->Handle()), options,
                         &information);
        if (bytes)
            *bytes = static_cast<ULONG>(information);
    }
    if (memory)
        WdfObjectDelete(memory);
    if (!requestHandle)
        WdfObjectDelete(own);
    return status;
}

} // namespace

KPLAT_API VOID WdfUsbTargetPipeGetInformation(WDFUSBPIPE handle, PWDF_USB_PIPE_INFORMATION info) {
    auto pipe = GetUsbPipe(handle, "WdfUsbTargetPipeGetInformation");
    if (pipe && info)
        *info = pipe->info;
}

KPLAT_API BOOLEAN WdfUsbTargetPipeIsInEndpoint(WDFUSBPIPE handle) {
    auto pipe = GetUsbPipe(handle, "WdfUsbTargetPipeIsInEndpoint");
    return pipe && pipe->In() ? TRUE : FALSE;
}

KPLAT_API BOOLEAN WdfUsbTargetPipeIsOutEndpoint(WDFUSBPIPE handle) {
    auto pipe = GetUsbPipe(handle, "WdfUsbTargetPipeIsOutEndpoint");
    return pipe && !pipe->In() ? TRUE : FALSE;
}

KPLAT_API WDF_USB_PIPE_TYPE WdfUsbTargetPipeGetType(WDFUSBPIPE handle) {
    auto pipe = GetUsbPipe(handle, "WdfUsbTargetPipeGetType");
    return pipe ? pipe->info.PipeType : WdfUsbPipeTypeInvalid;
}

KPLAT_API VOID WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(WDFUSBPIPE handle) {
    auto pipe = GetUsbPipe(handle, "WdfUsbTargetPipeSetNoMaximumPacketSizeCheck");
    if (!pipe)
        return;
    std::lock_guard<std::mutex> lock(FxLock());
    pipe->noMaxPacketCheck = true;
}

KPLAT_API WDFIOTARGET WdfUsbTargetPipeGetIoTarget(WDFUSBPIPE handle) {
    auto pipe = GetUsbPipe(handle, "WdfUsbTargetPipeGetIoTarget");
    return pipe ? static_cast<WDFIOTARGET>(pipe->target->Handle()) : nullptr;
}

KPLAT_API USBD_PIPE_HANDLE WdfUsbTargetPipeWdmGetPipeHandle(WDFUSBPIPE handle) {
    auto pipe = GetUsbPipe(handle, "WdfUsbTargetPipeWdmGetPipeHandle");
    return pipe ? static_cast<USBD_PIPE_HANDLE>(pipe.get()) : nullptr;
}

KPLAT_API NTSTATUS WdfUsbTargetPipeFormatRequestForUrb(WDFUSBPIPE pipe, WDFREQUEST request,
                                                       WDFMEMORY urbMemory,
                                                       PWDFMEMORY_OFFSET offset) {
    return FormatPipe(pipe, request, FxUsbTransfer::Kind::Urb, urbMemory, offset,
                      "WdfUsbTargetPipeFormatRequestForUrb");
}

KPLAT_API NTSTATUS WdfUsbTargetPipeFormatRequestForRead(WDFUSBPIPE pipe, WDFREQUEST request,
                                                        WDFMEMORY memory,
                                                        PWDFMEMORY_OFFSET offset) {
    return FormatPipe(pipe, request, FxUsbTransfer::Kind::Read, memory, offset,
                      "WdfUsbTargetPipeFormatRequestForRead");
}

KPLAT_API NTSTATUS WdfUsbTargetPipeFormatRequestForWrite(WDFUSBPIPE pipe, WDFREQUEST request,
                                                         WDFMEMORY memory,
                                                         PWDFMEMORY_OFFSET offset) {
    return FormatPipe(pipe, request, FxUsbTransfer::Kind::Write, memory, offset,
                      "WdfUsbTargetPipeFormatRequestForWrite");
}

KPLAT_API NTSTATUS WdfUsbTargetPipeWriteSynchronously(WDFUSBPIPE pipe, WDFREQUEST request,
                                                      PWDF_REQUEST_SEND_OPTIONS options,
                                                      PWDF_MEMORY_DESCRIPTOR descriptor,
                                                      PULONG bytes) {
    return PipeSynchronously(pipe, request, options, descriptor, bytes,
                             FxUsbTransfer::Kind::Write, "WdfUsbTargetPipeWriteSynchronously");
}

KPLAT_API NTSTATUS WdfUsbTargetPipeReadSynchronously(WDFUSBPIPE pipe, WDFREQUEST request,
                                                     PWDF_REQUEST_SEND_OPTIONS options,
                                                     PWDF_MEMORY_DESCRIPTOR descriptor,
                                                     PULONG bytes) {
    return PipeSynchronously(pipe, request, options, descriptor, bytes, FxUsbTransfer::Kind::Read,
                             "WdfUsbTargetPipeReadSynchronously");
}

KPLAT_API NTSTATUS WdfUsbTargetPipeResetSynchronously(WDFUSBPIPE handle, WDFREQUEST,
                                                      PWDF_REQUEST_SEND_OPTIONS) {
    const char* fn = "WdfUsbTargetPipeResetSynchronously";
    if (!CheckIrqlAtMost(PASSIVE_LEVEL, fn))
        return STATUS_INVALID_DEVICE_STATE;
    auto pipe = GetUsbPipe(handle, fn);
    if (!pipe)
        return STATUS_INVALID_HANDLE;
    if (!pipe->usb->ConnectedAt(SimHostController::CurrentFrame()))
        return STATUS_DEVICE_NOT_CONNECTED;
    if (SimFaults::ShouldFail(fn))
        return STATUS_IO_TIMEOUT;
    HostAbortPipe(pipe->usb->Host(), pipe.get(), STATUS_CANCELLED);
    return STATUS_SUCCESS;
}

KPLAT_API NTSTATUS WdfUsbTargetPipeAbortSynchronously(WDFUSBPIPE handle, WDFREQUEST,
                                                      PWDF_REQUEST_SEND_OPTIONS) {
    const char* fn = "WdfUsbTargetPipeAbortSynchronously";
    if (!CheckIrqlAtMost(PASSIVE_LEVEL, fn))
        return STATUS_INVALID_DEVICE_STATE;
    auto pipe = GetUsbPipe(handle, fn);
    if (!pipe)
        return STATUS_INVALID_HANDLE;
    HostAbortPipe(pipe->usb->Host(), pipe.get(), STATUS_CANCELLED);
    return STATUS_SUCCESS;
}

KPLAT_API NTSTATUS WdfUsbTargetDeviceSendControlTransferSynchronously(
    WDFUSBDEVICE handle, WDFREQUEST requestHandle, PWDF_REQUEST_SEND_OPTIONS options,
    PWDF_USB_CONTROL_SETUP_PACKET setup, PWDF_MEMORY_DESCRIPTOR descriptor, PULONG bytes) {
    const char* fn = "WdfUsbTargetDeviceSendControlTransferSynchronously";
    if (bytes)
        *bytes = 0;
    if (!CheckIrqlAtMost(PASSIVE_LEVEL, fn))
        return STATUS_INVALID_DEVICE_STATE;
    auto usb = FxGet<FxUsbDevice>(handle, FxType::UsbDevice, fn);
    if (!usb)
        return STATUS_INVALID_HANDLE;
    if (!setup)
        return STATUS_INVALID_PARAMETER;
    const size_t length = setup->Packet.wLength;
    if (length != 0 && (!descriptor || !descriptor->u.Buffer || descriptor->u.Length < length)) {
        SimVerifier::Report(SimCheck::UsbBadTransfer,
                            Format("%s: a data stage of %zu bytes needs a buffer that holds it", fn,
                                   length));
        return STATUS_INVALID_PARAMETER;
    }
    WDFREQUEST own = requestHandle;
    if (!own && !NT_SUCCESS(WdfRequestCreate(nullptr, nullptr, &own)))
        return STATUS_INSUFFICIENT_RESOURCES;
    auto transfer = std::make_shared<FxUsbTransfer>();
    transfer->kind = FxUsbTransfer::Kind::Control;
    transfer->usb = usb->usb;
    transfer->setup = *setup;
    transfer->buffer = length ? static_cast<uint8_t*>(descriptor->u.Buffer) : nullptr;
    transfer->length = length;
    auto request = GetRequest(own, fn);
    NTSTATUS status = request ? FormatUsbRequest(request, usb->target, transfer, fn)
                              : STATUS_INVALID_HANDLE;
    if (NT_SUCCESS(status)) {
        ULONG_PTR information = 0;
        status = SendOwn(own, static_cast<WDFIOTARGET>(usb->target->Handle()), options,
                         &information);
        if (bytes)
            *bytes = static_cast<ULONG>(information);
    }
    if (!requestHandle)
        WdfObjectDelete(own);
    return status;
}

KPLAT_API NTSTATUS WdfUsbTargetDeviceRetrieveCurrentFrameNumber(WDFUSBDEVICE handle,
                                                                PULONG frame) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "WdfUsbTargetDeviceRetrieveCurrentFrameNumber");
    auto usb = FxGet<FxUsbDevice>(handle, FxType::UsbDevice,
                                  "WdfUsbTargetDeviceRetrieveCurrentFrameNumber");
    if (!usb || !frame)
        return STATUS_INVALID_PARAMETER;
    *frame = SimHostController::CurrentFrame();
    if (!usb->usb->ConnectedAt(*frame))
        return STATUS_DEVICE_NOT_CONNECTED;
    return STATUS_SUCCESS;
}
