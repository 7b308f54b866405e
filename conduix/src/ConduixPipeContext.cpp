#include "ConduixPipeContext.h"

ConduixPipeContext::ConduixPipeContext(const ConduixDeviceDescriptor& source,
                                       const KxString& name)
    : descriptor(source), backendName(name) {}

ConduixPipeContext::~ConduixPipeContext() {
    delete proxy; // releases the backend library
}

void ConduixPipeContext::Hold() {
    _holders.fetch_add(1, std::memory_order_relaxed);
}

ConduixStatus ConduixPipeContext::Release() {
    {
        // Under the mutex: a holder that lets go cannot race the last one's
        // delete while it wakes a removal waiting for the calls to drain.
        std::lock_guard<std::mutex> guard(_stateMutex);
        const uint32_t left = _holders.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 1) {
            _stateChanged.notify_all();
        }
        if (left != 0) {
            return kConduixOk;
        }
    }
    ConduixStatus status = kConduixOk;
    if (proxy && backendOpen) {
        status = proxy->Cleanup();
    }
    delete this;
    return status;
}

ConduixStatus ConduixPipeContext::ReleaseAfterSurpriseRemoval() {
    {
        std::unique_lock<std::mutex> lock(_stateMutex);
        _stateChanged.wait(lock, [this] { return _holders.load(std::memory_order_acquire) == 1; });
    }
    if (proxy && backendOpen) {
        proxy->SurpriseRemoval();
    }
    return Release();
}

void ConduixPipeContext::Finish(PipeState state, ConduixStatus status) {
    std::lock_guard<std::mutex> guard(_stateMutex);
    _state = state;
    _status = status;
    _stateChanged.notify_all();
}

ConduixStatus ConduixPipeContext::WaitForOpen() {
    std::unique_lock<std::mutex> lock(_stateMutex);
    _stateChanged.wait(lock, [this] { return _state != PipeState::Loading; });
    return _state == PipeState::Open ? kConduixOk : _status;
}

PipeState ConduixPipeContext::State() {
    std::lock_guard<std::mutex> guard(_stateMutex);
    return _state;
}
