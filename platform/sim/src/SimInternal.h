// Internal state shared by the simulation's sources.
#pragma once

#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "kplat/Wdm.h"
#include "ksim/Clock.h"
#include "ksim/Process.h"
#include "ksim/Verifier.h"

namespace ksim::detail {

struct SystemThreadObject;

struct ThreadState {
    KIRQL irql = PASSIVE_LEVEL;
    SimProcess* process = nullptr;
    int participantDepth = 0;
    bool blocked = false;
    uintptr_t token = 0; // nonzero identity used as spin-lock owner
    SystemThreadObject* systemThread = nullptr;
};

ThreadState& Self();

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list args);

// Reports when the caller runs above `maxIrql`; true when the check passed.
bool CheckIrqlAtMost(KIRQL maxIrql, const char* function);

// The dispatcher: one lock over every dispatcher object's state and the clock.
class Scheduler {
public:
    std::mutex mutex;
    std::condition_variable cv;

    int64_t NowLocked() const;
    void SetModeLocked(SimClockMode mode, double scale);
    SimClockMode mode = SimClockMode::Manual;

    // Participants.
    void AddParticipantLocked();
    void RemoveParticipantLocked();
    int participants = 0;
    int running = 0;

    // Blocks the caller (lock held) until notified or the absolute deadline passes;
    // deadline < 0 means none. Returns when woken; callers re-check their condition.
    void BlockLocked(std::unique_lock<std::mutex>& lock, int64_t deadline);
    void NotifyLocked() { cv.notify_all(); }

private:
    void AutoAdvanceLocked();
    std::multiset<int64_t> deadlines_;
    double scale_ = 1.0;
    int64_t base_ = 0;   // simulated time at the last mode change
    int64_t realBase_ = 0;
    int64_t manualNow_ = 0;
};

Scheduler& Sched();

// Wall-clock nanoseconds since an arbitrary start.
int64_t RealNanos();

// Absolute simulated deadline of a kernel time-out (null: none -> -1).
int64_t DeadlineFromTimeout(const LARGE_INTEGER* timeout, int64_t now);

} // namespace ksim::detail
