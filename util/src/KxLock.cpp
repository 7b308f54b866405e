/*
 * Forwards to a KxRecursiveLock, so a thread may lock again while holding it and must unlock as
 * many times.
 */
#include "kxutil/KxLock.h"

#include "KxRecursiveLock.h"

struct KxLock::State {
    KxRecursiveLock lock;
};

KxLock::KxLock() : _state(new State) {}

KxLock::~KxLock() = default;

void KxLock::Lock() {
    _state->lock.Lock();
}

bool KxLock::TryLock() {
    return _state->lock.TryLock();
}

bool KxLock::Unlock() {
    return _state->lock.Unlock();
}
