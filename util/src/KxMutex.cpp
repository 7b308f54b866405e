/*
 * Forwards to a KxRecursiveLock; when the state could not be allocated, Lock, TryLock and Unlock
 * return false and nothing is held.
 */
#include "kxutil/KxMutex.h"

#include <new>

#include "KxRecursiveLock.h"

struct KxMutex::State {
    KxRecursiveLock lock;
};

KxMutex::KxMutex() : _state(new (std::nothrow) State) {}

KxMutex::~KxMutex() = default;

bool KxMutex::Lock() {
    if (!_state) {
        return false;
    }
    _state->lock.Lock();
    return true;
}

bool KxMutex::TryLock() {
    return _state && _state->lock.TryLock();
}

bool KxMutex::Unlock() {
    return _state && _state->lock.Unlock();
}
