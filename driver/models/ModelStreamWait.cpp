// The ASIO and AVStream start and stop messages: the base's operation, then, when the worker
// has the start or stop, the wait for its acknowledgement. A start the worker could not
// make, or did not acknowledge in time, is undone for the client and its status returned.
// PASSIVE_LEVEL.
#include "ModelInstances.h"

namespace {

constexpr LONGLONG kAcknowledgeWait = -10000000LL; // 1 s, relative

NTSTATUS WaitOnce(PKEVENT event) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = kAcknowledgeWait;
    return KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &timeout);
}

} // namespace

template <class Base> NTSTATUS ModelDevice<Base>::WaitStartAcknowledge(ULONG round) {
    for (int wait = 0; wait < kAcknowledgeWaits; ++wait) {
        const NTSTATUS status = WaitOnce(_startAcknowledge.Get());
        if (status == STATUS_TIMEOUT)
            continue;
        if (!NT_SUCCESS(status))
            return status;
        this->streamLock.Acquire();
        if (static_cast<LONG>(_roundsServed - round) >= 0) {
            const NTSTATUS started = _roundStatus;
            this->streamLock.Release();
            return started;
        }
        // The acknowledgement of an earlier round: wait for this one's.
        _startAcknowledge.Clear();
        this->streamLock.Release();
    }
    return STATUS_IO_TIMEOUT;
}

template <class Base> NTSTATUS ModelDevice<Base>::WaitStopAcknowledge() {
    for (int wait = 0; wait < kAcknowledgeWaits; ++wait) {
        const NTSTATUS status = WaitOnce(_stopAcknowledge.Get());
        if (status != STATUS_TIMEOUT)
            return status;
    }
    return STATUS_IO_TIMEOUT;
}

template <class Base> NTSTATUS ModelDevice<Base>::StartAsio(KX_MESSAGE_OPERATION_ARGS) {
    KeWaitForSingleObject(&_startGate, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status =
        Base::StartAsio(deviceContext, fileContext, request, outputLength, inputLength, bytes);
    if (status == STATUS_PENDING) {
        this->streamLock.Acquire();
        const ULONG round = _nextRound;
        this->streamLock.Release();
        status = WaitStartAcknowledge(round);
        if (!NT_SUCCESS(status)) {
            // The client is active no more; its start goes back with the stop.
            ULONG_PTR ignored = 0;
            Base::StopAsio(deviceContext, fileContext, request, outputLength, inputLength,
                           &ignored);
        }
    }
    KeSetEvent(&_startGate, IO_NO_INCREMENT, FALSE);
    return status;
}

template <class Base> NTSTATUS ModelDevice<Base>::StopAsio(KX_MESSAGE_OPERATION_ARGS) {
    const NTSTATUS status =
        Base::StopAsio(deviceContext, fileContext, request, outputLength, inputLength, bytes);
    return status == STATUS_PENDING ? WaitStopAcknowledge() : status;
}

template <class Base> NTSTATUS ModelDevice<Base>::StartAvStreamPin(KX_AVSM_OPERATION_ARGS) {
    KeWaitForSingleObject(&_startGate, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status =
        Base::StartAvStreamPin(deviceContext, request, outputLength, inputLength, bytes);
    if (status == STATUS_PENDING) {
        this->streamLock.Acquire();
        const ULONG round = _nextRound;
        this->streamLock.Release();
        status = WaitStartAcknowledge(round);
        if (!NT_SUCCESS(status)) {
            ULONG_PTR ignored = 0;
            Base::StopAvStreamPin(deviceContext, request, outputLength, inputLength, &ignored);
        }
    }
    KeSetEvent(&_startGate, IO_NO_INCREMENT, FALSE);
    return status;
}

template <class Base> NTSTATUS ModelDevice<Base>::StopAvStreamPin(KX_AVSM_OPERATION_ARGS) {
    const NTSTATUS status =
        Base::StopAvStreamPin(deviceContext, request, outputLength, inputLength, bytes);
    return status == STATUS_PENDING ? WaitStopAcknowledge() : status;
}

#define KX_INSTANTIATE(B)                                                                          \
    template NTSTATUS ModelDevice<B>::WaitStartAcknowledge(ULONG);                                 \
    template NTSTATUS ModelDevice<B>::WaitStopAcknowledge();                                       \
    template NTSTATUS ModelDevice<B>::StartAsio(KX_MESSAGE_OPERATION_ARGS);                        \
    template NTSTATUS ModelDevice<B>::StopAsio(KX_MESSAGE_OPERATION_ARGS);                         \
    template NTSTATUS ModelDevice<B>::StartAvStreamPin(KX_AVSM_OPERATION_ARGS);                    \
    template NTSTATUS ModelDevice<B>::StopAvStreamPin(KX_AVSM_OPERATION_ARGS);
KX_MODEL_BASES(KX_INSTANTIATE)
