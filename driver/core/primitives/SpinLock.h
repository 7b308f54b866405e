// Holder of one spin lock from pool. The IRQL to return to is kept in the object, so a
// path never acquires the same lock twice in a row.
#pragma once

#include "kplat/Wdm.h"

class SpinLock {
public:
    SpinLock();
    virtual ~SpinLock();
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    // False when out of memory; Acquire and Release then do nothing.
    bool Create();
    bool IsCreated() const { return lock_ != nullptr; }
    void Acquire();
    void Release();

private:
    PKSPIN_LOCK lock_;
    KIRQL savedIrql_;
};
