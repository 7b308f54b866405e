/*
 * Keeps a spin lock in pool memory from Create until the destructor; without one, Acquire and
 * Release return at once and leave the IRQL alone.
 */
#include "primitives/SpinLock.h"

#include "primitives/KernelPool.h"

SpinLock::SpinLock() : lock_(nullptr), savedIrql_(0) {}

SpinLock::~SpinLock() {
    PoolFree(lock_);
    lock_ = nullptr;
}

bool SpinLock::Create() {
    if (lock_)
        return true;
    auto* lock = static_cast<PKSPIN_LOCK>(PoolAllocate(sizeof(KSPIN_LOCK)));
    if (!lock)
        return false;
    RtlZeroMemory(lock, sizeof(KSPIN_LOCK));
    KeInitializeSpinLock(lock);
    lock_ = lock;
    return true;
}

void SpinLock::Acquire() {
    if (!lock_)
        return;
    KIRQL previous = KeAcquireSpinLockRaiseToDpc(lock_);
    // Stored only once the lock is held, so a waiter cannot overwrite the holder's IRQL.
    savedIrql_ = previous;
}

void SpinLock::Release() {
    if (!lock_)
        return;
    KeReleaseSpinLock(lock_, savedIrql_);
}
