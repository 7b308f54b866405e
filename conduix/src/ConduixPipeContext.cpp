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
    if (_holders.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return kConduixOk;
    }
    ConduixStatus status = kConduixOk;
    if (proxy && backendOpen) {
        status = proxy->Cleanup();
    }
    delete this;
    return status;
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
