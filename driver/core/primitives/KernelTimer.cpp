/*
 * Wraps a KTIMER held inside the object: Initialize must run before the timer is set, cancelled,
 * read or waited on, and setting it again replaces the pending due time.
 */
#include "primitives/KernelTimer.h"

KernelTimer::KernelTimer() { RtlZeroMemory(&timer_, sizeof timer_); }

bool KernelTimer::Initialize() {
    RtlZeroMemory(&timer_, sizeof timer_);
    KeInitializeTimer(&timer_);
    return true;
}

bool KernelTimer::SetMilliseconds(ULONG milliseconds) {
    LARGE_INTEGER due;
    due.QuadPart = RelativeDueTime(milliseconds);
    return KeSetTimer(&timer_, due, nullptr) != FALSE;
}

bool KernelTimer::Cancel() { return KeCancelTimer(&timer_) != FALSE; }

bool KernelTimer::IsSignaled() { return KeReadStateTimer(&timer_) != FALSE; }
