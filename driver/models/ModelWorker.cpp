// The model's worker thread: serves stream starts and stops with the USB interface
// switches and class requests they need, one at a time, at PASSIVE_LEVEL.
#include "ModelInstances.h"

namespace {

constexpr ULONG kStartRate = 48000;
constexpr ULONG kSaveReasonStreamStop = 0x40;
constexpr LONGLONG kTicksPerSecond = 10000000;

} // namespace

template <class Base> void ModelDevice<Base>::WorkerStart(PVOID context) {
    const NTSTATUS status = static_cast<ModelDevice*>(context)->WorkerThread();
    PsTerminateSystemThread(status);
}

template <class Base> NTSTATUS ModelDevice<Base>::WorkerThread() {
    InterlockedExchange(&_workerState, kWorkerRunning);
    PVOID objects[kWorkerWaitObjects] = {_threadStop.Get(), _startRequest.Get(),
                                         _stopRequest.Get()};
    ULONG count = AddWorkerWaitObjects(objects, kWorkerBaseObjects);
    if (count > kWorkerWaitObjects)
        count = kWorkerWaitObjects;
    NTSTATUS status = STATUS_SUCCESS;
    for (;;) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -static_cast<LONGLONG>(_record.workerTimeoutSeconds) * kTicksPerSecond;
        status = KeWaitForMultipleObjects(count, objects, WaitAny, Executive, KernelMode, FALSE,
                                          &timeout, _waitBlocks);
        const LONG index = status - STATUS_WAIT_0;
        if (status == STATUS_WAIT_0)
            break;
        if (index == 1) {
            // Cleared first: a start asked for during this round gets a round of its own.
            _startRequest.Clear();
            const NTSTATUS started = BeginStreaming();
            if (!NT_SUCCESS(started))
                KPLAT_TRACE_ERROR("stream start: 0x%08x", static_cast<unsigned>(started));
        } else if (index == 2) {
            _stopRequest.Clear();
            const NTSTATUS stopped = EndStreaming();
            if (!NT_SUCCESS(stopped))
                KPLAT_TRACE_ERROR("stream stop: 0x%08x", static_cast<unsigned>(stopped));
            _stopAcknowledge.Set();
            if (_record.savesParametersAfterStop)
                this->SaveParameters(kSaveReasonStreamStop);
        } else if (index >= static_cast<LONG>(kWorkerBaseObjects) &&
                   index < static_cast<LONG>(count)) {
            ServeWorkerObject(static_cast<ULONG>(index));
        } else if (status == STATUS_TIMEOUT) {
            KPLAT_TRACE_VERBOSE("worker: no request");
        } else {
            KPLAT_TRACE_ERROR("worker wait: 0x%08x", static_cast<unsigned>(status));
            break;
        }
    }
    InterlockedExchange(&_workerState, kWorkerEnded);
    return status;
}

template <class Base> NTSTATUS ModelDevice<Base>::BeginStreaming() {
    this->streamLock.Acquire();
    const ULONG round = ++_roundsTaken;
    _startsServing += _startsWaiting;
    _startsWaiting = 0;
    if (ReadAcquire(&this->streamState) > kStreamIdle || _startsServing == 0) {
        // Another start got there first, or every starter gave up: nothing to switch.
        FinishStartRoundLocked(round, STATUS_SUCCESS, 0);
        this->streamLock.Release();
        return STATUS_SUCCESS;
    }
    this->streamLock.Release();

    // The last stream's transfers are back before its interfaces are used again.
    this->WaitForStreamDrain();
    NTSTATUS status = STATUS_SUCCESS;
    if (_record.rateControl == SampleRateControl::ClockSetAndRead)
        SetClockRate(kStartRate);
    status = SelectStreamingSettings();
    if (NT_SUCCESS(status) && _record.rateControl == SampleRateControl::EndpointAtStart) {
        status = SetEndpointSampleRate(static_cast<ULONG>(this->deviceFormat.sampleRate));
        if (!NT_SUCCESS(status))
            SelectIdleSettings();
    }
    LONG taken = 0;
    if (NT_SUCCESS(status)) {
        status = Base::StartStream();
        taken = NT_SUCCESS(status) ? 1 : 0;
    }
    this->streamLock.Acquire();
    FinishStartRoundLocked(round, status, taken);
    this->streamLock.Release();
    return status;
}

template <class Base>
void ModelDevice<Base>::FinishStartRoundLocked(ULONG round, NTSTATUS status, LONG taken) {
    const LONG starters = _startsServing;
    _startsServing = 0;
    if (NT_SUCCESS(status)) {
        // One reference for every starter still waiting; a round whose starters all gave up
        // meanwhile stops its stream again.
        this->stream.references += starters - taken;
        if (this->stream.references <= 0) {
            this->stream.references = 0;
            SignalStopLocked();
        }
    } else {
        _startsFailed += starters;
    }
    _roundsServed = round;
    _roundStatus = status;
    _startAcknowledge.Set();
}

template <class Base> void ModelDevice<Base>::SignalStopLocked() {
    if (ReadAcquire(&this->streamState) > kStreamIdle)
        InterlockedExchange(&this->streamState, kStreamIdle);
    _stopAcknowledge.Clear();
    _stopRequest.Set();
}

template <class Base> NTSTATUS ModelDevice<Base>::EndStreaming() {
    this->streamLock.Acquire();
    const bool wanted =
        ReadAcquire(&this->streamState) > kStreamIdle || _startsWaiting != 0 || _startsServing != 0;
    this->streamLock.Release();
    // A start since the stop keeps the streaming settings.
    if (wanted)
        return STATUS_SUCCESS;
    this->WaitForStreamDrain();
    return SelectIdleSettings();
}

#define KX_INSTANTIATE(B)                                                                          \
    template void ModelDevice<B>::WorkerStart(PVOID);                                              \
    template NTSTATUS ModelDevice<B>::WorkerThread();                                              \
    template NTSTATUS ModelDevice<B>::BeginStreaming();                                            \
    template void ModelDevice<B>::FinishStartRoundLocked(ULONG, NTSTATUS, LONG);                   \
    template void ModelDevice<B>::SignalStopLocked();                                              \
    template NTSTATUS ModelDevice<B>::EndStreaming();
KX_MODEL_BASES(KX_INSTANTIATE)
