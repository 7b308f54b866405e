/*
 * Lets threads wait on a flag that stays set until Reset, with one mutex guarding the flag and the
 * generation count. If the state could not be allocated, Set and Reset do nothing, and Wait and
 * IsSet return false.
 */
#include "kxutil/KxEvent.h"

#include <new>

#include "KxEventState.h"

KxEvent::KxEvent() : _state(new (std::nothrow) State) {}

KxEvent::~KxEvent() = default;

void KxEvent::Set() {
    if (!_state) {
        return;
    }
    // Notified under the lock, so a waiter that destroys the event after its
    // wait cannot race with the notification.
    std::lock_guard<std::mutex> guard(_state->mutex);
    _state->set = true;
    ++_state->generation;
    _state->signalled.notify_all();
}

void KxEvent::Reset() {
    if (!_state) {
        return;
    }
    std::lock_guard<std::mutex> guard(_state->mutex);
    _state->set = false;
}

bool KxEvent::Wait() {
    if (!_state) {
        return false;
    }
    std::unique_lock<std::mutex> lock(_state->mutex);
    // With begun at 4, a Set followed at once by a Reset leaves the flag false but the count at 5,
    // so the wait still ends.
    const uint64_t begun = _state->generation;
    ++_state->waiters;
    _state->signalled.wait(lock, [this, begun] { return _state->set || _state->generation != begun; });
    --_state->waiters;
    return true;
}

bool KxEvent::IsSet() const {
    if (!_state) {
        return false;
    }
    std::lock_guard<std::mutex> guard(_state->mutex);
    return _state->set;
}
