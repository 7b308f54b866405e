// Keeps a client's attach apart from its quantum without a lock on the quantum path: a
// quantum that finds an attach running does nothing, an attach waits for a running
// quantum to end (a few copies long).
#pragma once

#include "kplat/Wdm.h"

class QuantumExclusion {
  public:
    // Any IRQL <= DISPATCH_LEVEL; false while an attach runs.
    bool EnterQuantum() {
        return InterlockedCompareExchange(&_state, kQuantum, kFree) == kFree;
    }
    void LeaveQuantum() { InterlockedExchange(&_state, kFree); }
    // PASSIVE_LEVEL.
    void EnterAttach() {
        while (InterlockedCompareExchange(&_state, kAttach, kFree) != kFree) {
            LARGE_INTEGER interval;
            interval.QuadPart = kWait;
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
        }
    }
    void LeaveAttach() { InterlockedExchange(&_state, kFree); }

  private:
    static constexpr LONG kFree = 0;
    static constexpr LONG kQuantum = 1;
    static constexpr LONG kAttach = 2;
    static constexpr LONGLONG kWait = -10LL * 10; // 10 us, relative
    LONG _state = kFree; // interlocked
};
