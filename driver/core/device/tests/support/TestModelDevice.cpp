/*
 * Stands in for a real model under the audio base class. Some overrides record what happened and
 * then pass the call on to the base; others answer a message with a fixed, easily checked reply.
 * The lifecycle steps are kept in static counters, because a test reads them after the object is
 * gone. Those counters are shared by all instances, so a test calls ResetSteps before it relies on
 * their order.
 */
#include "device/tests/support/TestModelDevice.h"

#include <kx/KxMessages.h>

#include "device/RequestBuffers.h"

std::atomic<int> TestModelDevice::step{0};
std::atomic<int> TestModelDevice::stopPipesStep{0};
std::atomic<int> TestModelDevice::destroyedStep{0};

void TestModelDevice::ResetSteps() {
    step = 0;
    stopPipesStep = 0;
    destroyedStep = 0;
}

TestModelDevice::~TestModelDevice() {
    // After ResetSteps, one StopPipes followed by destruction leaves stopPipesStep at 1 and
    // destroyedStep at 2; a 0 means the event has not happened.
    destroyedStep = ++step;
}

NTSTATUS TestModelDevice::OnFileCreate(FILE_CONTEXT* fileContext) {
    // Recorded before the base runs, so the pointer is set even when the base refuses the open.
    lastOpened = fileContext;
    return AudioDeviceBase::OnFileCreate(fileContext);
}

void TestModelDevice::ReleaseAsioOwnership(AppContext* context) {
    ++ownershipsReleased;
    AudioDeviceBase::ReleaseAsioOwnership(context);
}

NTSTATUS TestModelDevice::StopPipes() {
    stopPipesStep = ++step;
    // Pipes are stopped through the USB target: it must still exist (the verifier reports
    // a deleted handle otherwise).
    if (usbDevice != nullptr)
        WdfUsbTargetDeviceGetIoTarget(usbDevice);
    return AudioDeviceBase::StopPipes();
}

void MarkServedMessages(UsbDeviceRoot& device) {
    for (ULONG id : {IM_CALLBACK_DEBUG, IM_ASIO_CALLBACK, IM_USB_CONTROL_PACKET})
        device.SetMessageSupported(id);
    // Both loops include their last id and mark whatever lies between, so they depend on the
    // numeric order of the message ids.
    for (ULONG id = IM_AUDIO_GET_FORMAT; id <= IM_AUDIO_SET_PPQ; ++id)
        device.SetMessageSupported(id);
    for (ULONG id = IM_ASIO_GET_FORMAT; id <= IM_BLOCK_AUDIO; ++id)
        device.SetMessageSupported(id);
}

NTSTATUS TestModelDevice::RegisterSupportedMessages() {
    MarkServedMessages(*this);
    return STATUS_SUCCESS;
}

NTSTATUS TestModelDevice::OnAudioGetPpq(KX_MESSAGE_OPERATION_ARGS) {
    UCHAR* reply = nullptr;
    // The reply buffer is fetched first; if that fails, its status is returned and *bytes stays
    // untouched.
    NTSTATUS status = RetrieveReply(request, outputLength, sizeof(PacketsPerQuantumReply), &reply);
    if (!NT_SUCCESS(status))
        return status;
    PacketsPerQuantumReply answer{MakeReplyHeader(sizeof(PacketsPerQuantumReply), IM_AUDIO_GET_PPQ),
                                  static_cast<uint32_t>(GetPacketsPerQuantum())};
    RtlCopyMemory(reply, &answer, sizeof(answer));
    *bytes = sizeof(answer);
    return STATUS_SUCCESS;
}

NTSTATUS TestModelDevice::OnAsioStart(KX_MESSAGE_OPERATION_ARGS) {
    // A model's start waits for its worker thread: PASSIVE_LEVEL work.
    asioStartIrql = KeGetCurrentIrql();
    LARGE_INTEGER pause;
    // Negative means relative, in units of 100 ns, so this is the shortest wait. What matters is
    // that the call blocks, which is not allowed at DISPATCH_LEVEL.
    pause.QuadPart = -1;
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
    return STATUS_SUCCESS;
}

NTSTATUS TestModelDevice::OnSimulateCallback(KX_MESSAGE_OPERATION_ARGS) {
    return SimulateCallback(deviceContext, fileContext, request, outputLength, inputLength, bytes);
}

NTSTATUS TestModelDevice::OnAvsmGetPid(KX_AVSM_OPERATION_ARGS) {
    UCHAR* reply = nullptr;
    NTSTATUS status = RetrieveReply(request, outputLength, 16, &reply);
    if (!NT_SUCCESS(status))
        return status;
    const MessageHeader header = MakeReplyHeader(16, AVSM_GET_PID);
    // The 16-bit product id is widened to 32 bits, so four bytes are copied right behind the
    // header.
    const uint32_t productId = DeviceDescriptor().idProduct;
    RtlCopyMemory(reply, &header, sizeof(header));
    RtlCopyMemory(reply + sizeof(header), &productId, sizeof(productId));
    *bytes = 16;
    return STATUS_SUCCESS;
}

NTSTATUS TestModelDevice::OnModelRequest(ULONG code, WDFREQUEST request, size_t outputLength,
                                         size_t inputLength, ULONG_PTR* bytes) {
    return kModelRequestStatus;
}

