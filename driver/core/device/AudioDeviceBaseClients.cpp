// The audio clients of the device: their creation, what they see of the device, their
// lifecycle with the device's power and handles, the parked AVStream requests, the
// dashboard and the mix of the AVStream render.
#include <kx/KxBufferLayout.h>

#include "appcontext/AppContext.h"
#include "audio/Mixing.h"
#include "device/AudioDeviceBase.h"

// Creates the ASIO and AVStream clients and ties them to the device's start, power exit, handle
// release and shutdown. The clients reach the device through ClientPort, which forwards their
// calls and bounds the channel counts. Stops made here run under the gate that the message
// handlers also take. Requests parked by the AVStream handlers are completed as data moves, or
// failed by a flush. Destroying the AVStream client calls back into the device, so the device must
// outlive both clients.
NTSTATUS AudioDeviceBase::ClientPort::StartStream() {
    return _device.StartStream();
}
NTSTATUS AudioDeviceBase::ClientPort::StopStream(bool lockHeld) {
    return _device.StopStream(lockHeld);
}
void AudioDeviceBase::ClientPort::SetClientFormat(ULONG kind, const ClientFormat& format) {
    _device.SetClientFormat(kind, format);
}
void AudioDeviceBase::ClientPort::BroadcastAsioCallback(ULONG code) {
    _device.BroadcastAsioCallback(code);
}
void AudioDeviceBase::ClientPort::RequestReset() {
    _device.RequestReset();
}
LONG AudioDeviceBase::ClientPort::GetActivePacketsPerQuantum() {
    return _device.GetActivePacketsPerQuantum();
}
LONG AudioDeviceBase::ClientPort::GetPacketsPerQuantum() {
    return _device.GetPacketsPerQuantum();
}
// Despite the plain name, this clamps the number and writes it to the settings under the lock.
void AudioDeviceBase::ClientPort::SetPacketsPerQuantum(LONG packets) {
    _device.StoreConfiguredPacketsPerQuantum(packets);
}
LONGLONG AudioDeviceBase::ClientPort::QuantumTime() {
    return _device.CurrentQuantumTime();
}
ULONG AudioDeviceBase::ClientPort::CaptureChannelCount() {
    // Read once, so that the tests and the result use the same value. It is compared while still
    // signed: as a ULONG, -1 would be 4294967295 and come out as the maximum instead of 0.
    const LONG count = _device.captureChannels;
    return count < 0 ? 0 : count > static_cast<LONG>(kBufferSetChannels) ? kBufferSetChannels
                                                                         : count;
}
// Same limits as for capture. MixAvStreamRender and the channel parameter handlers index arrays by
// this count, so the upper limit must hold.
ULONG AudioDeviceBase::ClientPort::RenderChannelCount() {
    const LONG count = _device.renderChannels;
    return count < 0 ? 0 : count > static_cast<LONG>(kBufferSetChannels) ? kBufferSetChannels
                                                                         : count;
}
ParameterStore& AudioDeviceBase::ClientPort::ClientSettings() {
    return _device.Store();
}
NTSTATUS AudioDeviceBase::ClientPort::CompleteCaptureThresholdRequest() {
    return _device.CompleteCaptureThresholdRequest();
}
NTSTATUS AudioDeviceBase::ClientPort::CompleteRenderStreamPointers(ULONG bytes) {
    return _device.CompleteRenderStreamPointers(bytes);
}
NTSTATUS AudioDeviceBase::ClientPort::FlushCaptureThresholdRequests() {
    return _device.FlushCaptureThresholdRequests();
}
NTSTATUS AudioDeviceBase::ClientPort::FlushRenderStreamPointers() {
    return _device.FlushRenderStreamPointers();
}

// Destroys the clients while the members of this class still exist, since the AVStream client
// calls back during its deletion.
AudioDeviceBase::~AudioDeviceBase() {
    DestroyAudioClients();
}

NTSTATUS AudioDeviceBase::StartDevice() {
    // The base goes first; if it fails, no clients are created.
    NTSTATUS status = UsbDeviceRoot::StartDevice();
    if (!NT_SUCCESS(status))
        return status;
    return CreateAudioClients();
}

NTSTATUS AudioDeviceBase::CreateAudioClients() {
    if (asioClient != nullptr)
        return STATUS_SUCCESS;
    // The buffers and converters first: the clients design theirs as they initialise.
    if (_quantum == nullptr) {
        ULONG bytes = ChannelBufferBytes();
        if (bytes < kLeastChannelBufferBytes)
            bytes = kLeastChannelBufferBytes;
        auto* quantum = new ClientQuantum(static_cast<ULONG>(captureChannels),
                                          static_cast<ULONG>(renderChannels), bytes, deviceFormat);
        if (quantum == nullptr || !quantum->IsCreated()) {
            KPLAT_TRACE_ERROR("no memory for the channel buffers and converters");
            delete quantum;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        _quantum = quantum;
    }
    auto* asio = new AsioClient(_clientPort);
    auto* avStream = new AvStreamClient(_clientPort);
    if (asio == nullptr || avStream == nullptr || !asio->IsConstructed() ||
        !avStream->IsConstructed()) {
        KPLAT_TRACE_ERROR("no memory for the audio clients");
        delete asio;
        delete avStream;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    asio->Initialize();
    avStream->Initialize();
    asioClient = asio;
    avStreamClient = avStream;
    return STATUS_SUCCESS;
}

void AudioDeviceBase::DestroyAudioClients() {
    AsioClient* asio = Asio();
    AvStreamClient* avStream = AvStream();
    asioClient = nullptr;
    avStreamClient = nullptr;
    // The AVStream client flushes the parked requests through this device on its way.
    delete avStream;
    delete asio;
    delete _quantum;
    _quantum = nullptr;
}

// Waits without a timeout, so it must not be called at DISPATCH_LEVEL. The gate is an event and
// has no owner: do not take it again while holding it, and pair each call with UnlockClients on
// every path.
void AudioDeviceBase::LockClients() {
    KeWaitForSingleObject(&_clientGate, Executive, KernelMode, FALSE, nullptr);
}

void AudioDeviceBase::UnlockClients() {
    KeSetEvent(&_clientGate, IO_NO_INCREMENT, FALSE);
}

NTSTATUS AudioDeviceBase::OnD0Exit() {
    // The acknowledgements are withdrawn before the base class handles the power exit.
    if (Asio() != nullptr)
        Asio()->ClearSharedBufferAck();
    if (AvStream() != nullptr)
        AvStream()->ClearSharedBufferAck();
    return UsbDeviceRoot::OnD0Exit();
}

void AudioDeviceBase::StopActiveClients() {
    LockClients();
    if (Asio() != nullptr && Asio()->IsActive())
        Asio()->Stop();
    if (AvStream() != nullptr) {
        AvStream()->StopPin(kAvStreamCapturePin);
        AvStream()->StopPin(kAvStreamRenderPin);
    }
    // The exchange takes the debug reference and clears it in one step, so two callers cannot both
    // give back the same one.
    if (InterlockedExchange(&_debugStreamReference, 0) != 0)
        StopStream(false);
    UnlockClients();
}

void AudioDeviceBase::Shutdown() {
    // Clients stop first, while the device can still serve them; then control transfers are
    // aborted and the base shuts down. The queue pointers are cleared last, so completions and
    // flushes up to then still find their queues. Afterwards those functions see null and report
    // success.
    StopActiveClients();
    AbortControlTransfers();
    UsbDeviceRoot::Shutdown();
    captureThresholdQueue = nullptr;
    renderStreamPointerQueue = nullptr;
}

void AudioDeviceBase::ReleaseAsioOwnership(AppContext* context) {
    if (Asio() != nullptr) {
        // The client is stopped before its claim is released, so the next owner does not take over
        // a stream that is still running.
        LockClients();
        if (Asio()->IsActive())
            Asio()->Stop();
        UnlockClients();
        Asio()->Release();
    }
    UsbDeviceRoot::ReleaseAsioOwnership(context);
}

void AudioDeviceBase::UnblockClients(AppContext* context) {
    if (Asio() != nullptr)
        Asio()->Unblock();
    if (AvStream() != nullptr)
        AvStream()->Unblock();
    // Cleared last, after both clients have been unblocked.
    context->SetAudioBlocker(false);
}

NTSTATUS AudioDeviceBase::FlushQueue(WDFQUEUE queue) {
    if (queue == nullptr)
        return STATUS_SUCCESS;
    WDFREQUEST request = nullptr;
    // Fails the parked requests one by one until the framework hands out no more. A null queue
    // counts as already empty.
    while (NT_SUCCESS(WdfIoQueueRetrieveNextRequest(queue, &request)))
        WdfRequestComplete(request, STATUS_UNSUCCESSFUL);
    return STATUS_SUCCESS;
}

NTSTATUS AudioDeviceBase::FlushCaptureThresholdRequests() {
    return FlushQueue(captureThresholdQueue);
}

NTSTATUS AudioDeviceBase::FlushRenderStreamPointers() {
    return FlushQueue(renderStreamPointerQueue);
}

NTSTATUS AudioDeviceBase::CompleteCaptureThresholdRequest() {
    if (captureThresholdQueue == nullptr)
        return STATUS_SUCCESS;
    WDFREQUEST request = nullptr;
    // Completes at most one request per call. With nothing parked, the framework's failure status
    // goes back to the caller.
    NTSTATUS status = WdfIoQueueRetrieveNextRequest(captureThresholdQueue, &request);
    if (NT_SUCCESS(status))
        WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, 0);
    return status;
}

// Spends the played bytes on the parked requests in queue order. With 1000 bytes and requests of
// 400 and 800, the first completes, 600 bytes remain, and the second goes back with 200
// outstanding. Bytes left over when the queue runs empty are not carried to the next call.
NTSTATUS AudioDeviceBase::CompleteRenderStreamPointers(ULONG bytes) {
    if (renderStreamPointerQueue == nullptr)
        return STATUS_SUCCESS;
    while (bytes != 0) {
        WDFREQUEST request = nullptr;
        if (!NT_SUCCESS(WdfIoQueueRetrieveNextRequest(renderStreamPointerQueue, &request)))
            break;
        PVOID buffer = nullptr;
        size_t length = 0;
        NTSTATUS status = WdfRequestRetrieveInputBuffer(request, sizeof(ULONG), &buffer, &length);
        if (!NT_SUCCESS(status) || buffer == nullptr) {
            // A request without a readable count is failed and uses up none of the bytes.
            WdfRequestComplete(request, STATUS_INVALID_DEVICE_REQUEST);
            continue;
        }
        ULONG count = 0;
        RtlCopyMemory(&count, buffer, sizeof(count));
        if (bytes < count) {
            // The rest of this pointer's bytes stay at the head.
            count -= bytes;
            RtlCopyMemory(buffer, &count, sizeof(count));
            // Requeueing puts the request back at the head, so the next call continues with it. If
            // that fails, this function still owns the request and must complete it.
            status = WdfRequestRequeue(request);
            if (!NT_SUCCESS(status)) {
                KPLAT_TRACE_ERROR("render stream pointer not requeued: 0x%08x",
                                  static_cast<unsigned>(status));
                WdfRequestComplete(request, status);
            }
            break;
        }
        // The sender finds zero outstanding bytes in its buffer. An exact match, such as 400
        // against 400, also comes here and ends the loop with nothing left.
        const ULONG done = 0;
        RtlCopyMemory(buffer, &done, sizeof(done));
        WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, 0);
        bytes -= count;
    }
    return STATUS_SUCCESS;
}

void AudioDeviceBase::StoreConfiguredPacketsPerQuantum(LONG packets) {
    parametersLock.Acquire();
    settings.packetsPerQuantum = ClampPacketsPerQuantum(packets);
    parametersLock.Release();
}

LONGLONG AudioDeviceBase::CurrentQuantumTime() {
    return _quantumTime;
}

void AudioDeviceBase::RecordDashboardEntry(ChannelBufferSet* buffers) {
    LARGE_INTEGER frequency;
    // Taken before the dashboard is looked up, because CurrentQuantumTime needs it even when no
    // dashboard is mapped.
    _quantumTime = KeQueryPerformanceCounter(&frequency).QuadPart;
    DEVICE_CONTEXT* context = GetDeviceContext(wdfDevice);
    if (context == nullptr || context->dashboard == nullptr)
        return;
    DriverDashboard* dashboard = context->dashboard;
    // The index is the kernel's own; the mapped copy is only published.
    const DashboardEntry entry{_quantumTime, buffers != nullptr ? buffers->frameCount : 0};
    RtlCopyMemory(&dashboard->entries[_dashboardIndex], &entry, sizeof(entry));
    ++_dashboardCount;
    // Published after the entry with release semantics, so a reader that acquires the new count
    // also sees the entry.
    WriteRelease(reinterpret_cast<LONG*>(&dashboard->count), static_cast<LONG>(_dashboardCount));
}

void AudioDeviceBase::AdvanceDashboard() {
    DEVICE_CONTEXT* context = GetDeviceContext(wdfDevice);
    // The mask wraps the index only if the entry count is a power of two: with 8 entries, 7 + 1
    // gives 8, and 8 & 7 is 0. The index moves on even without a dashboard.
    _dashboardIndex = (_dashboardIndex + 1) & (kDashboardEntryCount - 1);
    if (context == nullptr || context->dashboard == nullptr)
        return;
    DriverDashboard* dashboard = context->dashboard;
    // The next slot is wiped before its index is published, so a reader following the index does
    // not meet data from the previous round.
    RtlZeroMemory(&dashboard->entries[_dashboardIndex], sizeof(DashboardEntry));
    WriteRelease(reinterpret_cast<LONG*>(&dashboard->index), static_cast<LONG>(_dashboardIndex));
}

void AudioDeviceBase::MixAvStreamRender(ChannelBufferSet* deviceRender,
                                        const ChannelBufferSet* mixSource, ULONG bits,
                                        ULONG frames) {
    if (deviceRender == nullptr || mixSource == nullptr)
        return;
    // One copy of the levels serves all channels of this pass, so a change made meanwhile waits
    // for the next one. Each channel is mixed into the device's output with its own gain and mute.
    const ChannelLevels current = Levels();
    const ULONG channels = _clientPort.RenderChannelCount();
    for (ULONG k = 0; k < channels; ++k)
        MixInto(deviceRender->outputs[k], mixSource->outputs[k], bits, frames,
                LevelToGain(current.renderLevel[k]), current.renderMute[k]);
}
