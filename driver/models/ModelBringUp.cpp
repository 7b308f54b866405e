// A model's bring-up: queues, the base's start, the streaming endpoints and transfers, the
// USB set-up of its group, the worker's events and thread; and the worker's end at
// shutdown. PASSIVE_LEVEL.
#include "ModelInstances.h"

namespace {

constexpr ULONG kStartRate = 48000;
constexpr LONGLONG kEndPoll = -10LL * 10000; // 1 ms, relative

} // namespace

template <class Base> ModelDevice<Base>::~ModelDevice() {
    StopWorker();
}

template <class Base> NTSTATUS ModelDevice<Base>::StartDevice() {
    NTSTATUS status = CreateQueues();
    if (!NT_SUCCESS(status))
        return status;
    if (_record.interfaceNumbers) {
        status = ReadInterfaceNumbers();
        if (!NT_SUCCESS(status))
            return status;
    }
    // The root's start and the clients, which exist also when the audio stays blocked, so
    // that the clients' messages get their refusals.
    status = Base::StartDevice();
    if (!NT_SUCCESS(status))
        return status;
    status = FindStreamingEndpoints();
    if (!NT_SUCCESS(status))
        return status;
    if (!_midiOnly) {
        status = this->AllocateTransferRequests();
        if (!NT_SUCCESS(status))
            return status;
    }
    // The group's USB set-up; a failure here does not fail the start.
    ULONG rate = 0;
    switch (_record.rateControl) {
    case SampleRateControl::None:
        SelectIdleSettings();
        break;
    case SampleRateControl::ClockSetAndRead:
        GetClockRate(&rate);
        GetClockRange();
        SetClockRate(kStartRate);
        GetClockRate(&rate);
        ConfigureDevice();
        break;
    case SampleRateControl::ClockRead:
        GetClockRate(&rate);
        GetClockRange();
        ConfigureDevice();
        break;
    case SampleRateControl::EndpointAtStart:
        ConfigureDevice();
        break;
    }

    const bool ready = _threadStop.Initialize() && _startRequest.Initialize() &&
                       _startAcknowledge.Initialize() && _stopRequest.Initialize() &&
                       _stopAcknowledge.Initialize();
    if (!ready)
        return STATUS_UNSUCCESSFUL;
    return CreateWorker();
}

template <class Base> NTSTATUS ModelDevice<Base>::CreateWorker() {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE handle = nullptr;
    NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, &attributes, nullptr,
                                           nullptr, &ModelDevice::WorkerStart, this);
    if (!NT_SUCCESS(status))
        return status;
    _workerHandle = handle;
    status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                       &_workerObject, nullptr);
    if (!NT_SUCCESS(status))
        _workerObject = nullptr; // StopWorker then waits for the state word instead
    return STATUS_SUCCESS;
}

template <class Base> void ModelDevice<Base>::StopWorker() {
    if (_workerHandle == nullptr)
        return;
    _threadStop.Set();
    if (_workerObject != nullptr) {
        KeWaitForSingleObject(_workerObject, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(_workerObject);
        _workerObject = nullptr;
    } else {
        // The worker touches nothing of the object after its state word says it ended.
        while (ReadAcquire(&_workerState) != kWorkerEnded) {
            LARGE_INTEGER interval;
            interval.QuadPart = kEndPoll;
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
        }
    }
    ZwClose(_workerHandle);
    _workerHandle = nullptr;
}

template <class Base> void ModelDevice<Base>::Shutdown() {
    // No interface switch or stream start may run while the base takes the streams, queues
    // and pipes down.
    StopWorker();
    Base::Shutdown();
}

#define KX_INSTANTIATE(B)                                                                          \
    template ModelDevice<B>::~ModelDevice();                                                       \
    template NTSTATUS ModelDevice<B>::StartDevice();                                               \
    template NTSTATUS ModelDevice<B>::CreateWorker();                                              \
    template void ModelDevice<B>::StopWorker();                                                    \
    template void ModelDevice<B>::Shutdown();
KX_MODEL_BASES(KX_INSTANTIATE)
