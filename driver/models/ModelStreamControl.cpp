// Stream start and stop as the clients ask for them. A start on an idle stream is left to
// the worker (the interfaces must switch at PASSIVE_LEVEL); on a running one it only adds a
// reference. IRQL <= DISPATCH_LEVEL; the stop's caller may hold the stream lock.
#include "ModelInstances.h"

template <class Base> NTSTATUS ModelDevice<Base>::StartStream() {
    if (_record.midiOnlyInterfaceCount != 0 && this->AudioBlocked())
        return STATUS_INVALID_DEVICE_REQUEST;
    this->streamLock.Acquire();
    if (ReadAcquire(&this->streamState) > kStreamIdle) {
        ++this->stream.references;
        this->streamLock.Release();
        return STATUS_SUCCESS;
    }
    ++_startsWaiting;
    _nextRound = _roundsTaken + 1;
    _startAcknowledge.Clear();
    _startRequest.Set();
    this->streamLock.Release();
    return STATUS_PENDING;
}

template <class Base> NTSTATUS ModelDevice<Base>::StopStream(bool lockHeld) {
    if (!lockHeld)
        this->streamLock.Acquire();
    // A stop gives back what its start holds: a failed start, one not yet served, one being
    // served, or else a stream reference.
    NTSTATUS status = STATUS_SUCCESS;
    if (_startsFailed > 0)
        --_startsFailed;
    else if (_startsWaiting > 0)
        --_startsWaiting;
    else if (_startsServing > 0)
        --_startsServing;
    else
        status = Base::StopStream(true);
    if (this->stream.references == 0 && _startsWaiting == 0 && _startsServing == 0) {
        // The worker selects the idle settings once the transfers are back.
        _stopAcknowledge.Clear();
        _stopRequest.Set();
        status = STATUS_PENDING;
    }
    if (!lockHeld)
        this->streamLock.Release();
    return status;
}

#define KX_INSTANTIATE(B)                                                                          \
    template NTSTATUS ModelDevice<B>::StartStream();                                               \
    template NTSTATUS ModelDevice<B>::StopStream(bool);
KX_MODEL_BASES(KX_INSTANTIATE)
