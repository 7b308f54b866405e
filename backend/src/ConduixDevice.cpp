/*
 * Keeps a device's message buffers, callback registrations and callback thread, leaving the device
 * I/O to derived classes. StartCallbacks reads the capabilities, starts the thread and waits for
 * its start signal; the thread then repeats WaitCallback until that fails or a stop is asked for.
 * DispatchCallback hands a received message to the matching registrations. _lock covers buffers,
 * registrations and capabilities, while _stateMutex covers the thread's flags, so a stop can be
 * flagged while a callback runs. Registrations are checked against the stored capabilities, so
 * StartCallbacks has to come before RegisterCallback.
 */
#include "ConduixDevice.h"

#include <chrono>
#include <cstring>
#include <new>

#include "kxutil/KxException.h"
#include "kxutil/KxThreadPool.h"
#include "kxutil/KxTrace.h"

#include "BackendNames.h"
#include "BackendTimeLimits.h"

ConduixDevice::ConduixDevice(uint32_t id) : _id(id) {}

ConduixDevice::~ConduixDevice() {
    // Also frees buffers handed back after a Close had already emptied the lists.
    FreeLists();
}

void ConduixDevice::AddRef() {
    _references.fetch_add(1, std::memory_order_relaxed);
}

void ConduixDevice::Release() {
    // fetch_sub returns the old count, so 1 means this was the last reference. The acquire-release
    // order makes the other holders' writes visible before the delete.
    if (_references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

int32_t ConduixDevice::Init(const ConduixDeviceDescriptor&) {
    std::lock_guard<KxLock> guard(_lock);
    // A second Init finds the pool filled.
    while (_messagePool.Count() < kMessagePoolSize) {
        auto* message = new (std::nothrow) SimpleMessage{kSimpleMessageCapacity, 0, nullptr};
        uint8_t* data = message ? new (std::nothrow) uint8_t[kSimpleMessageCapacity] : nullptr;
        // Covers both failures: without a message, data is null as well, and deleting a null
        // message does nothing. Messages already in the pool stay there for a later Init or
        // FreeLists.
        if (!data) {
            delete message;
            return kConduixNoObject;
        }
        message->data = data;
        if (!_messagePool.TryAppend(message)) {
            delete[] data;
            delete message;
            return kConduixNoObject;
        }
    }
    return kConduixOk;
}

// Takes a pooled buffer first and allocates a new one only when the pool is empty, outside the
// lock. The caller owns the result until ReturnMessage; null means no memory.
SimpleMessage* ConduixDevice::TakeMessage() {
    {
        std::lock_guard<KxLock> guard(_lock);
        if (auto* node = _messagePool.Head()) {
            SimpleMessage* message = node->value;
            _messagePool.Remove(node);
            return message;
        }
    }
    auto* message = new (std::nothrow) SimpleMessage{kSimpleMessageCapacity, 0, nullptr};
    if (message) {
        message->data = new (std::nothrow) uint8_t[kSimpleMessageCapacity];
        if (!message->data) {
            delete message;
            return nullptr;
        }
    }
    return message;
}

void ConduixDevice::ReturnMessage(SimpleMessage* message) {
    std::lock_guard<KxLock> guard(_lock);
    // The caller gives up the message either way: it is pooled, or freed when the list cannot take
    // it.
    if (!_messagePool.TryAppend(message)) {
        delete[] message->data;
        delete message;
    }
}

void ConduixDevice::FreeLists() {
    std::lock_guard<KxLock> guard(_lock);
    while (auto* node = _messagePool.Head()) {
        delete[] node->value->data;
        delete node->value;
        _messagePool.Remove(node);
    }
    while (auto* node = _callbacks.Head()) {
        delete node->value;
        _callbacks.Remove(node);
    }
}

int32_t ConduixDevice::GetDevCapsSize(uint32_t* size) {
    *size = sizeof(CapabilitiesRecord);
    return kConduixOk;
}

int32_t ConduixDevice::GetDevCaps(void* buffer, uint32_t size) {
    if (!buffer || size < sizeof(CapabilitiesRecord)) {
        return kConduixInvalidArgument;
    }
    std::memset(buffer, 0, sizeof(CapabilitiesRecord));
    return kConduixOk;
}

int32_t ConduixDevice::EnableCallbacks(uint32_t appId) {
    // Stored before the start, so that a new thread finds the id in place.
    _appId.store(appId);
    return StartCallbacks();
}

int32_t ConduixDevice::StartCallbacks() {
    int32_t result = kConduixOk;
    uint32_t size = 0;
    result = GetDevCapsSize(&size);
    // A failed read clears the stored capabilities, so nothing stale remains. A reported size
    // above the record's skips the read and leaves them as they were.
    if (result >= 0 && size <= sizeof(CapabilitiesRecord)) {
        CapabilitiesRecord caps{};
        result = GetDevCaps(&caps, sizeof(caps));
        std::lock_guard<KxLock> guard(_lock);
        _caps = result >= 0 ? caps : CapabilitiesRecord{};
    }

    {
        std::lock_guard<std::mutex> state(_stateMutex);
        // A repeated call therefore only refreshes the capabilities and reports how that went.
        if (_threadRunning) {
            return result; // one thread per device
        }
        if (_stop) {
            return kConduixFailed; // closing
        }
    }
    if (!CanWaitCallbacks()) {
        KxTrace(KxTraceLevel::Warning, "device %u: callbacks not started (no callback channel or application id)",
                _id);
        return result;
    }
    {
        std::lock_guard<std::mutex> state(_stateMutex);
        // Both flags are set before the thread exists; set later, they could overwrite what a
        // quick thread had already written.
        _started = false;
        _threadRunning = true;
    }
    // Taken before the start because the thread may run to its end, and release its reference,
    // before StartThread returns. If no thread starts, the reference is given back below.
    AddRef(); // the thread's
    const uint32_t poolId = KxThreadPool::Instance()->StartThread(&CallbackThreadMain, this);
    if (poolId == 0) {
        {
            std::lock_guard<std::mutex> state(_stateMutex);
            _threadRunning = false;
        }
        Release();
        KxTrace(KxTraceLevel::Error, "device %u: the callback thread cannot be started", _id);
        return kConduixFailed;
    }
    _callbackThreadId.store(poolId);

    std::unique_lock<std::mutex> state(_stateMutex);
    const bool started =
        _stateChanged.wait_for(state, std::chrono::milliseconds(GetBackendTimeLimits().startWait),
                               [this] { return _started; });
    _started = false;
    // A timeout fails the call but does not end the thread, which keeps its reference and still
    // counts as running.
    if (!started) {
        KxTrace(KxTraceLevel::Error, "device %u: the callback thread did not start in time", _id);
        return kConduixFailed;
    }
    return result;
}

uint32_t ConduixDevice::CallbackThreadMain(void* arg) {
    auto* device = static_cast<ConduixDevice*>(arg);
    {
        std::lock_guard<std::mutex> state(device->_stateMutex);
        device->_threadSystemId = std::this_thread::get_id();
    }
    int32_t result = 0;
    do {
        // The stop flag is tested after the wait, so WaitCallback runs at least once even if a
        // close came first.
        result = device->WaitCallback();
    } while (result >= 0 && !device->StopRequested());

    bool closeHere = false;
    bool abandoned = false;
    {
        std::lock_guard<std::mutex> state(device->_stateMutex);
        closeHere = device->_closeOnThread;
        abandoned = device->_abandoned;
        device->_started = true; // a start that never saw a refusal does not wait
    }
    // Must come before _threadRunning is cleared: a closer waiting for that flag goes on to free
    // the lists.
    device->OnCallbackThreadEnd(closeHere, abandoned);
    if (closeHere) {
        // After a close from a callback nobody else collects this thread, so it takes itself out
        // of the pool. The exchange with 0 lets just one side use the id.
        KxThreadPool::Instance()->RemoveThread(device->_callbackThreadId.exchange(0));
    }
    {
        std::lock_guard<std::mutex> state(device->_stateMutex);
        device->_threadRunning = false;
        device->_stateChanged.notify_all();
    }
    // May delete the device, so nothing of it is touched afterwards; the result is in a local.
    device->Release();
    return static_cast<uint32_t>(result);
}

void ConduixDevice::OnCallbackThreadEnd(bool closeHere, bool) {
    if (closeHere) {
        // Close returned early on this thread without freeing the lists, so that is made up for
        // here.
        FreeLists();
    }
}

bool ConduixDevice::StopRequested() {
    std::lock_guard<std::mutex> state(_stateMutex);
    return _stop;
}

void ConduixDevice::SignalStarted() {
    std::lock_guard<std::mutex> state(_stateMutex);
    _started = true;
    _stateChanged.notify_all();
}

bool ConduixDevice::PauseUnlessStopped(uint32_t ms) {
    std::unique_lock<std::mutex> state(_stateMutex);
    return _stateChanged.wait_for(state, std::chrono::milliseconds(ms), [this] { return _stop; });
}

bool ConduixDevice::OnCallbackThread() {
    std::lock_guard<std::mutex> state(_stateMutex);
    // The running flag is needed too, because the stored thread id is not reset when the thread
    // ends.
    return _threadRunning && _threadSystemId == std::this_thread::get_id();
}

bool ConduixDevice::CallbackThreadRunning() {
    std::lock_guard<std::mutex> state(_stateMutex);
    return _threadRunning;
}

bool ConduixDevice::WaitCallbackThreadEnd(uint32_t ms) {
    std::unique_lock<std::mutex> state(_stateMutex);
    return _stateChanged.wait_for(state, std::chrono::milliseconds(ms),
                                  [this] { return !_threadRunning; });
}

int32_t ConduixDevice::WaitCallback() {
    return kConduixNoCallbackWait;
}

int32_t ConduixDevice::WakeCallback() {
    return kConduixOk;
}

bool ConduixDevice::StopCallbackThread() {
    const BackendTimeLimits& limits = GetBackendTimeLimits();
    auto ended = [this] { return !_threadRunning; };
    {
        std::lock_guard<std::mutex> state(_stateMutex);
        // Nothing clears this flag again, so once stopped, the object starts no further callback
        // thread.
        _stop = true;
        _stateChanged.notify_all();
    }
    // A wake is lost when no request is parked at that moment: repeat it.
    bool done = false;
    for (uint32_t attempt = 0; attempt < limits.wakeRepeats && !done; ++attempt) {
        // Without a running thread the stop is done before a single wake is sent.
        if (!CallbackThreadRunning()) {
            done = true;
            break;
        }
        WakeCallback();
        std::unique_lock<std::mutex> state(_stateMutex);
        done = _stateChanged.wait_for(state, std::chrono::milliseconds(limits.wakeInterval), ended);
    }
    if (!done) {
        // Last resort after the unanswered wakes: the pending request itself is made to return,
        // followed by one longer wait.
        ForceWaitEnd();
        std::unique_lock<std::mutex> state(_stateMutex);
        done = _stateChanged.wait_for(state, std::chrono::milliseconds(limits.closeWait), ended);
        if (!done) {
            _abandoned = true;
        }
    }
    const uint32_t poolId = _callbackThreadId.exchange(0);
    if (poolId != 0) {
        // StopThread is used only when the thread has reported its end; one still busy is just
        // removed from the pool, and its own reference keeps the device alive.
        if (done) {
            KxThreadPool::Instance()->StopThread(poolId);
        } else {
            KxTrace(KxTraceLevel::Error, "device %u: the callback thread did not end; it finishes alone",
                    _id);
            KxThreadPool::Instance()->RemoveThread(poolId);
        }
    }
    return done;
}

int32_t ConduixDevice::Close() {
    // Stopping from the callback thread would mean waiting for its own end.
    if (OnCallbackThread()) {
        // Called from a callback: the thread finishes the close after it.
        std::lock_guard<std::mutex> state(_stateMutex);
        _stop = true;
        _closeOnThread = true;
        return kConduixOk;
    }
    StopCallbackThread();
    FreeLists();
    return kConduixOk;
}

int32_t ConduixDevice::DeviceControl(uint32_t, const void*, uint32_t, void*, uint32_t,
                                     uint32_t* returned) {
    *returned = 0;
    return kConduixNotOffered;
}

uint32_t ConduixDevice::CallbackCount() {
    std::lock_guard<KxLock> guard(_lock);
    uint32_t count = 0;
    for (auto* node = _callbacks.Head(); node; node = node->next) {
        // Registrations marked as removed but not yet purged are left out.
        count += node->value->function ? 1 : 0;
    }
    return count;
}

int32_t ConduixDevice::RegisterCallback(ConduixCallback function, void* context, uint32_t type,
                                        uint32_t key) {
    std::lock_guard<KxLock> guard(_lock);
    CallbackDescriptor* existing = nullptr;
    for (auto* node = _callbacks.Head(); node; node = node->next) {
        CallbackDescriptor* entry = node->value;
        // Type and key together identify a registration; the context plays no part. Marked entries
        // are skipped, so a callback can be registered again while its removed entry still awaits
        // the purge.
        if (entry->function && entry->type == type && entry->key == key) {
            existing = entry;
            break;
        }
    }
    if (!function) {
        if (!existing) {
            return kConduixFailed;
        }
        existing->function = nullptr; // freed after the walk when one runs
        // During a walk the entry is only marked, since the walk still needs its node to reach the
        // next one.
        if (_dispatchDepth == 0) {
            PurgeRemovedCallbacks();
        }
        return kConduixOk;
    }
    if (!HasCapability(_caps, type)) {
        return kConduixNotOffered;
    }
    if (existing) {
        return kConduixFailed;
    }
    return KxListAppendNew(_callbacks, CallbackDescriptor{type, key, context, function})
               ? kConduixOk
               : kConduixNoObject;
}

void ConduixDevice::PurgeRemovedCallbacks() {
    auto* node = _callbacks.Head();
    while (node) {
        // Read before Remove, after which the node can no longer be used.
        auto* next = node->next;
        if (!node->value->function) {
            delete node->value;
            _callbacks.Remove(node);
        }
        node = next;
    }
}

int32_t ConduixDevice::DispatchCallback(const uint8_t* message, uint32_t length) {
    MessageHeader header{};
    if (length < sizeof(header)) {
        return kConduixOk;
    }
    std::memcpy(&header, message, sizeof(header));
    // The claimed size must cover the header and fit in the bytes received: 16 claimed with 12
    // received is dropped. Dropping returns kConduixOk, so one bad message is not reported as a
    // failure.
    if (header.size < sizeof(header) || header.size > length) {
        KxTrace(KxTraceLevel::Warning, "device %u: callback message of size %u in %u bytes dropped",
                _id, header.size, length);
        return kConduixOk;
    }
    // The id-0 key is the byte at offset 15.
    const bool hasKey = header.size >= 16;
    const uint8_t key = hasKey ? message[15] : 0;

    std::lock_guard<KxLock> guard(_lock);
    ++_dispatchDepth;
    for (auto* node = _callbacks.Head(); node; node = node->next) {
        // Copied so that a callback removing its own registration does not change the values in
        // use.
        const CallbackDescriptor entry = *node->value;
        if (!entry.function || entry.type != header.id) {
            continue;
        }
        // Key 0 receives every message of its type. Other keys match only id 0: with byte 15 equal
        // to 5, registrations with keys 0 and 5 are called and one with key 3 is not.
        if (entry.key == 0 || (header.id == 0 && hasKey && entry.key == key)) {
            entry.function(entry.context, message);
        }
    }
    // Only the outermost walk purges; a nested one could free a node that an outer walk is
    // standing on.
    if (--_dispatchDepth == 0) {
        PurgeRemovedCallbacks();
    }
    return kConduixOk;
}
