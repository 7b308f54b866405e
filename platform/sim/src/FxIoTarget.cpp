// Requests the driver creates, formats and sends to I/O targets.
#include "FxTypes.h"
#include "ksim/Faults.h"

using namespace ksim;
using namespace ksim::detail;

namespace {

std::shared_ptr<FxRequest> GetRequest(WDFREQUEST handle, const char* function) {
    return FxGet<FxRequest>(handle, FxType::Request, function);
}

std::shared_ptr<FxIoTarget> GetTarget(WDFIOTARGET handle, const char* function) {
    return FxGet<FxIoTarget>(handle, FxType::IoTarget, function);
}

NTSTATUS Format(WDFIOTARGET targetHandle, WDFREQUEST requestHandle, WDF_REQUEST_TYPE kind,
                ULONG code, WDFMEMORY input, PWDFMEMORY_OFFSET inputOffset, WDFMEMORY output,
                PWDFMEMORY_OFFSET outputOffset, const char* function) {
    auto target = GetTarget(targetHandle, function);
    auto request = GetRequest(requestHandle, function);
    if (!target || !request)
        return STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(FxLock());
    if (!request->driverCreated || request->state == RequestState::Sent) {
        SimVerifier::Report(SimCheck::RequestNotOwned,
                            ksim::detail::Format("%s: request %p cannot be formatted now", function,
                                                 static_cast<void*>(requestHandle)));
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    request->kind = kind;
    request->code = code;
    request->target = target;
    request->formattedInput = input;
    request->formattedOutput = output;
    request->inputOffset = inputOffset ? *inputOffset : WDFMEMORY_OFFSET{};
    request->outputOffset = outputOffset ? *outputOffset : WDFMEMORY_OFFSET{};
    return STATUS_SUCCESS;
}

} // namespace

namespace ksim::detail {

void CompleteSentRequest(const std::shared_ptr<FxRequest>& request, NTSTATUS status,
                         ULONG_PTR information) {
    std::shared_ptr<FxIoTarget> target;
    PFN_WDF_REQUEST_COMPLETION_ROUTINE routine;
    WDFCONTEXT context;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        if (request->state != RequestState::Sent)
            return;
        request->state = RequestState::Completed;
        request->status = status;
        request->information = information;
        WDF_REQUEST_COMPLETION_PARAMS_INIT(&request->completionParams);
        request->completionParams.Type = request->kind;
        request->completionParams.IoStatus.Status = status;
        request->completionParams.IoStatus.Information = information;
        request->completionParams.Parameters.Ioctl.IoControlCode = request->code;
        request->completionParams.Parameters.Ioctl.Input.Buffer = request->formattedInput;
        request->completionParams.Parameters.Ioctl.Output.Buffer = request->formattedOutput;
        request->completionParams.Parameters.Ioctl.Output.Length = information;
        target = request->target.lock();
        routine = request->completionRoutine;
        context = request->completionContext;
    }
    {
        std::lock_guard<std::mutex> lock(Sched().mutex);
        request->done = true;
        Sched().NotifyLocked();
    }
    if (routine)
        routine(static_cast<WDFREQUEST>(request->Handle()),
                target ? static_cast<WDFIOTARGET>(target->Handle()) : nullptr,
                &request->completionParams, context);
}

} // namespace ksim::detail

KPLAT_API NTSTATUS WdfRequestCreate(PWDF_OBJECT_ATTRIBUTES attributes, WDFIOTARGET targetHandle,
                                    WDFREQUEST* out) {
    *out = nullptr;
    CheckIrqlAtMost(DISPATCH_LEVEL, "WdfRequestCreate");
    std::shared_ptr<FxIoTarget> target;
    if (targetHandle) {
        target = GetTarget(targetHandle, "WdfRequestCreate");
        if (!target)
            return STATUS_INVALID_HANDLE;
    }
    if (SimFaults::ShouldFail("WdfRequestCreate"))
        return STATUS_INSUFFICIENT_RESOURCES;
    auto request = std::make_shared<FxRequest>();
    request->driverCreated = true;
    request->target = target;
    auto driver = CurrentDriver();
    NTSTATUS status = FxRegister(request, attributes, driver.get(), "WdfRequestCreate");
    if (!NT_SUCCESS(status))
        return status;
    *out = static_cast<WDFREQUEST>(request->Handle());
    return STATUS_SUCCESS;
}

KPLAT_API VOID WdfRequestSetCompletionRoutine(WDFREQUEST handle,
                                              PFN_WDF_REQUEST_COMPLETION_ROUTINE routine,
                                              WDFCONTEXT context) {
    auto request = GetRequest(handle, "WdfRequestSetCompletionRoutine");
    if (!request)
        return;
    std::lock_guard<std::mutex> lock(FxLock());
    request->completionRoutine = routine;
    request->completionContext = context;
}

KPLAT_API BOOLEAN WdfRequestSend(WDFREQUEST handle, WDFIOTARGET targetHandle,
                                 PWDF_REQUEST_SEND_OPTIONS options) {
    auto request = GetRequest(handle, "WdfRequestSend");
    auto target = GetTarget(targetHandle, "WdfRequestSend");
    if (!request || !target)
        return FALSE;
    bool synchronous = options && (options->Flags & WDF_REQUEST_SEND_OPTION_SYNCHRONOUS);
    if (synchronous)
        CheckIrqlAtMost(PASSIVE_LEVEL, "WdfRequestSend (synchronous)");
    {
        std::lock_guard<std::mutex> lock(FxLock());
        if (!request->driverCreated || request->state == RequestState::Sent ||
            request->state == RequestState::Queued) {
            SimVerifier::Report(SimCheck::RequestNotOwned,
                                Format("WdfRequestSend: request %p is not the driver's to send",
                                       static_cast<void*>(handle)));
            return FALSE;
        }
        if (!target->started) {
            request->status = STATUS_INVALID_DEVICE_STATE;
            return FALSE;
        }
        request->state = RequestState::Sent;
        request->target = target;
        request->cancelled = false;
    }
    {
        std::lock_guard<std::mutex> lock(Sched().mutex);
        request->done = false;
    }
    int64_t deadline = -1;
    if (options && (options->Flags & WDF_REQUEST_SEND_OPTION_TIMEOUT))
        deadline = DeadlineFromTimeout(reinterpret_cast<const LARGE_INTEGER*>(&options->Timeout),
                                       SimClock::Now());
    target->handler(request);
    if (!synchronous)
        return TRUE;
    if (!WaitRequestDone(*request, deadline)) {
        WdfRequestCancelSentRequest(handle);
        WaitRequestDone(*request, -1);
        std::lock_guard<std::mutex> lock(FxLock());
        if (request->status == STATUS_CANCELLED)
            request->status = STATUS_IO_TIMEOUT;
    }
    return TRUE;
}

KPLAT_API BOOLEAN WdfRequestCancelSentRequest(WDFREQUEST handle) {
    auto request = GetRequest(handle, "WdfRequestCancelSentRequest");
    if (!request)
        return FALSE;
    std::shared_ptr<FxRequest> carrier;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        if (request->state != RequestState::Sent)
            return FALSE;
        request->cancelled = true;
        carrier = request->forwarded;
    }
    if (carrier)
        CancelRequest(carrier);
    else
        CompleteSentRequest(request, STATUS_CANCELLED, 0);
    return TRUE;
}

KPLAT_API NTSTATUS WdfRequestReuse(WDFREQUEST handle, PWDF_REQUEST_REUSE_PARAMS params) {
    auto request = GetRequest(handle, "WdfRequestReuse");
    if (!request)
        return STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(FxLock());
    if (!request->driverCreated || request->state == RequestState::Sent) {
        SimVerifier::Report(SimCheck::RequestNotOwned,
                            Format("WdfRequestReuse: request %p cannot be reused now",
                                   static_cast<void*>(handle)));
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    request->state = RequestState::Created;
    request->status = params ? params->Status : STATUS_SUCCESS;
    request->information = 0;
    request->cancelled = false;
    request->forwarded.reset();
    return STATUS_SUCCESS;
}

KPLAT_API VOID WdfRequestGetCompletionParams(WDFREQUEST handle,
                                             PWDF_REQUEST_COMPLETION_PARAMS params) {
    auto request = GetRequest(handle, "WdfRequestGetCompletionParams");
    if (!request)
        return;
    std::lock_guard<std::mutex> lock(FxLock());
    *params = request->completionParams;
}

KPLAT_API NTSTATUS WdfIoTargetFormatRequestForIoctl(WDFIOTARGET target, WDFREQUEST request,
                                                    ULONG code, WDFMEMORY input,
                                                    PWDFMEMORY_OFFSET inputOffset, WDFMEMORY output,
                                                    PWDFMEMORY_OFFSET outputOffset) {
    return Format(target, request, WdfRequestTypeDeviceControl, code, input, inputOffset, output,
                  outputOffset, "WdfIoTargetFormatRequestForIoctl");
}

KPLAT_API NTSTATUS WdfIoTargetFormatRequestForInternalIoctl(WDFIOTARGET target, WDFREQUEST request,
                                                            ULONG code, WDFMEMORY input,
                                                            PWDFMEMORY_OFFSET inputOffset,
                                                            WDFMEMORY output,
                                                            PWDFMEMORY_OFFSET outputOffset) {
    return Format(target, request, WdfRequestTypeDeviceControlInternal, code, input, inputOffset,
                  output, outputOffset, "WdfIoTargetFormatRequestForInternalIoctl");
}

namespace {

NTSTATUS SendSynchronously(WDFIOTARGET target, WDFREQUEST request, WDF_REQUEST_TYPE kind,
                           ULONG code, PWDF_MEMORY_DESCRIPTOR input, PWDF_MEMORY_DESCRIPTOR output,
                           PWDF_REQUEST_SEND_OPTIONS options, PULONG_PTR bytes, const char* fn) {
    if (bytes)
        *bytes = 0;
    CheckIrqlAtMost(PASSIVE_LEVEL, fn);
    WDFREQUEST own = request;
    if (!own) {
        NTSTATUS status = WdfRequestCreate(nullptr, target, &own);
        if (!NT_SUCCESS(status))
            return status;
    }
    WDFMEMORY in = nullptr, out = nullptr;
    if (input && input->u.Buffer)
        WdfMemoryCreatePreallocated(nullptr, input->u.Buffer, input->u.Length, &in);
    if (output && output->u.Buffer)
        WdfMemoryCreatePreallocated(nullptr, output->u.Buffer, output->u.Length, &out);
    NTSTATUS status = Format(target, own, kind, code, in, nullptr, out, nullptr, fn);
    if (NT_SUCCESS(status)) {
        WDF_REQUEST_SEND_OPTIONS sync;
        WDF_REQUEST_SEND_OPTIONS_INIT(&sync, WDF_REQUEST_SEND_OPTION_SYNCHRONOUS);
        if (options && (options->Flags & WDF_REQUEST_SEND_OPTION_TIMEOUT))
            WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&sync, options->Timeout);
        WdfRequestSend(own, target, &sync);
        status = WdfRequestGetStatus(own);
        if (bytes)
            *bytes = WdfRequestGetInformation(own);
    }
    if (in)
        WdfObjectDelete(in);
    if (out)
        WdfObjectDelete(out);
    if (!request)
        WdfObjectDelete(own);
    return status;
}

} // namespace

KPLAT_API NTSTATUS WdfIoTargetSendIoctlSynchronously(WDFIOTARGET target, WDFREQUEST request,
                                                     ULONG code, PWDF_MEMORY_DESCRIPTOR input,
                                                     PWDF_MEMORY_DESCRIPTOR output,
                                                     PWDF_REQUEST_SEND_OPTIONS options,
                                                     PULONG_PTR bytes) {
    return SendSynchronously(target, request, WdfRequestTypeDeviceControl, code, input, output,
                             options, bytes, "WdfIoTargetSendIoctlSynchronously");
}

KPLAT_API NTSTATUS WdfIoTargetSendInternalIoctlSynchronously(WDFIOTARGET target, WDFREQUEST request,
                                                             ULONG code,
                                                             PWDF_MEMORY_DESCRIPTOR input,
                                                             PWDF_MEMORY_DESCRIPTOR output,
                                                             PWDF_REQUEST_SEND_OPTIONS options,
                                                             PULONG_PTR bytes) {
    return SendSynchronously(target, request, WdfRequestTypeDeviceControlInternal, code, input,
                             output, options, bytes, "WdfIoTargetSendInternalIoctlSynchronously");
}

KPLAT_API NTSTATUS WdfIoTargetStart(WDFIOTARGET handle) {
    auto target = GetTarget(handle, "WdfIoTargetStart");
    if (!target)
        return STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(FxLock());
    target->started = true;
    return STATUS_SUCCESS;
}

KPLAT_API VOID WdfIoTargetStop(WDFIOTARGET handle, WDF_IO_TARGET_SENT_IO_ACTION) {
    auto target = GetTarget(handle, "WdfIoTargetStop");
    if (!target)
        return;
    std::lock_guard<std::mutex> lock(FxLock());
    target->started = false;
}

KPLAT_API WDFIOTARGET WdfDeviceGetIoTarget(WDFDEVICE deviceHandle) {
    auto device = FxGet<FxDevice>(deviceHandle, FxType::Device, "WdfDeviceGetIoTarget");
    if (!device)
        return nullptr;
    std::shared_ptr<FxIoTarget> target;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        target = device->lowerTarget;
    }
    if (!target) {
        target = std::make_shared<FxIoTarget>();
        target->handler = [](const std::shared_ptr<FxRequest>& request) {
            CompleteSentRequest(request, STATUS_NOT_SUPPORTED, 0);
        };
        FxRegister(target, nullptr, device.get(), "WdfDeviceGetIoTarget");
        std::lock_guard<std::mutex> lock(FxLock());
        if (device->lowerTarget)
            target = device->lowerTarget;
        else
            device->lowerTarget = target;
    }
    return static_cast<WDFIOTARGET>(target->Handle());
}
