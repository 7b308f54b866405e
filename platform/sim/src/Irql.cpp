// Per-thread IRQL and executive spin locks.
#include <atomic>
#include <thread>

#include "SimInternal.h"

using namespace ksim;
using namespace ksim::detail;

// Keeps the IRQL as a plain value in the calling thread's state and builds the raise, lower and
// spin lock calls on it. A lock word holds the owning thread's token, or 0 when free, which lets
// the code recognise a second acquire by the owner and a release by a thread that isn't the owner.
// Each acquire that raises the level returns the old one, and the caller hands it back on release.
KPLAT_API KIRQL KeGetCurrentIrql(void) { return Self().irql; }

// Raising to the current level is accepted; only a lower target is reported. The old level is
// written before the new one is stored, so the caller can restore it.
KPLAT_API void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
    ThreadState& self = Self();
    if (newIrql < self.irql)
        SimVerifier::Report(SimCheck::IrqlMisuse,
                            Format("KeRaiseIrql to %u from higher IRQL %u", newIrql, self.irql));
    *oldIrql = self.irql;
    self.irql = newIrql;
}

KPLAT_API void KeLowerIrql(KIRQL newIrql) {
    ThreadState& self = Self();
    if (newIrql > self.irql)
        SimVerifier::Report(SimCheck::IrqlMisuse,
                            Format("KeLowerIrql to %u from lower IRQL %u", newIrql, self.irql));
    self.irql = newIrql;
}

KPLAT_API KIRQL KeRaiseIrqlToDpcLevel(void) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

KPLAT_API void KplatCheckPageable(const char* function) { CheckIrqlAtMost(APC_LEVEL, function); }

namespace {

// Views the driver's own lock variable as an atomic in place, so no separate lock object has to be
// kept.
std::atomic_ref<ULONG_PTR> LockWord(PKSPIN_LOCK lock) { return std::atomic_ref<ULONG_PTR>(*lock); }

// Takes the lock for the calling thread; false when it already holds it.
bool TakeLock(PKSPIN_LOCK lock, const char* function) {
    ULONG_PTR mine = Self().token;
    auto word = LockWord(lock);
    // A relaxed read is enough here: only this thread ever stores its own token.
    if (word.load(std::memory_order_relaxed) == mine) {
        SimVerifier::Report(SimCheck::SpinLockReacquired,
                            Format("%s: the thread already holds spin lock %p", function,
                                   static_cast<void*>(lock)));
        return false;
    }
    for (unsigned spins = 0;; ++spins) {
        ULONG_PTR expected = 0;
        if (word.compare_exchange_weak(expected, mine, std::memory_order_acquire,
                                       std::memory_order_relaxed))
            return true;
        // The first 65 failed tries (spins 0 to 64) retry at once; later ones yield, so that the
        // owner can run.
        if (spins > 64)
            std::this_thread::yield();
    }
}

void DropLock(PKSPIN_LOCK lock, const char* function) {
    auto word = LockWord(lock);
    if (word.load(std::memory_order_relaxed) != Self().token) {
        SimVerifier::Report(SimCheck::SpinLockNotHeld,
                            Format("%s: spin lock %p is not held by the thread", function,
                                   static_cast<void*>(lock)));
        return;
    }
    // Pairs with the acquire exchange in TakeLock, making the owner's writes visible to the next
    // holder.
    word.store(0, std::memory_order_release);
}

} // namespace

KPLAT_API void KeInitializeSpinLock(PKSPIN_LOCK lock) { LockWord(lock).store(0); }

KPLAT_API KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK lock) {
    ThreadState& self = Self();
    if (self.irql > DISPATCH_LEVEL)
        SimVerifier::Report(SimCheck::IrqlMisuse,
                            Format("KeAcquireSpinLockRaiseToDpc at IRQL %u", self.irql));
    KIRQL old = self.irql;
    TakeLock(lock, "KeAcquireSpinLockRaiseToDpc");
    // Raises only from below: PASSIVE_LEVEL becomes DISPATCH_LEVEL, while a level already above it
    // stays.
    if (self.irql < DISPATCH_LEVEL)
        self.irql = DISPATCH_LEVEL;
    return old;
}

KPLAT_API void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) {
    ThreadState& self = Self();
    DropLock(lock, "KeReleaseSpinLock");
    if (newIrql > self.irql)
        SimVerifier::Report(SimCheck::IrqlMisuse,
                            Format("KeReleaseSpinLock to IRQL %u from %u", newIrql, self.irql));
    self.irql = newIrql;
}

// Leaves the IRQL alone, so the caller must already be at exactly DISPATCH_LEVEL.
KPLAT_API void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
    if (Self().irql != DISPATCH_LEVEL)
        SimVerifier::Report(SimCheck::IrqlMisuse,
                            Format("KeAcquireSpinLockAtDpcLevel at IRQL %u", Self().irql));
    TakeLock(lock, "KeAcquireSpinLockAtDpcLevel");
}

KPLAT_API void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) {
    DropLock(lock, "KeReleaseSpinLockFromDpcLevel");
}
