// Holder of one kernel timer, set in milliseconds without a DPC.
#pragma once

#include "kplat/Wdm.h"

class KernelTimer {
public:
    KernelTimer();
    bool Initialize();
    // Relative due time; true when the timer was already set.
    bool SetMilliseconds(ULONG milliseconds);
    // True when the timer was set.
    bool Cancel();
    bool IsSignaled();
    PKTIMER Get() { return &timer_; }

    // Relative due time of a delay in milliseconds, in 100 ns units.
    static LONGLONG RelativeDueTime(ULONG milliseconds) {
        return -static_cast<LONGLONG>(milliseconds) * 10000;
    }

private:
    KTIMER timer_;
};
static_assert(sizeof(KernelTimer) == 64, "KernelTimer holds exactly one KTIMER");
