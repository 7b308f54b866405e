// Internal state shared by the simulation's sources.
#pragma once

#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <vector>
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
    const void* startContext = nullptr; // of a system thread: the context it was started with
};

ThreadState& Self();

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list args);

// Reports when the caller runs above `maxIrql`; true when the check passed.
bool CheckIrqlAtMost(KIRQL maxIrql, const char* function);

// The dispatcher: one lock over every dispatcher object's state and the clock.
//
// `running` counts participants that may still act before simulated time moves on.
// A blocked participant is counted again by whoever makes it runnable (a state change
// through NotifyLocked, or the clock reaching its deadline), before the lock is released,
// so that "everyone blocked" is never seen between a wake-up and the woken thread running.
class Scheduler {
public:
    std::mutex mutex;
    std::condition_variable cv; // WaitForIdle: a participant blocked or ended

    int64_t NowLocked() const;
    void SetModeLocked(SimClockMode mode, double scale);
    SimClockMode mode = SimClockMode::Manual;

    // Participants.
    void AddParticipantLocked();
    void RemoveParticipantLocked();
    int participants = 0;
    int running = 0;

    // Blocks the caller (lock held) until the next state change or the absolute deadline
    // passes; deadline < 0 means none. Returns when woken; callers re-check their
    // condition. A caller that checked its condition outside this lock passes the epoch
    // read before that check; a change since then returns at once.
    void BlockLocked(std::unique_lock<std::mutex>& lock, int64_t deadline);
    void BlockLocked(std::unique_lock<std::mutex>& lock, int64_t deadline, uint64_t sinceEpoch);
    // The same for a wait on dispatcher objects: only a change of one of them (or of any
    // state, through NotifyLocked) wakes it.
    void BlockOnObjectsLocked(std::unique_lock<std::mutex>& lock, int64_t deadline,
                              PVOID const* objects, ULONG count);
    // Blocks until the deadline only (a delay).
    void SleepLocked(std::unique_lock<std::mutex>& lock, int64_t deadline);
    // A state change: every blocked waiter is made runnable to re-check its condition.
    void NotifyLocked();
    // A change of one dispatcher object: its waiters and the waiters on general state.
    void NotifyObjectLocked(const void* object);
    uint64_t EpochLocked() const { return epoch_; }

private:
    struct Waiter {
        Waiter(int64_t d, bool p, PVOID const* o, ULONG c)
            : deadline(d), participant(p), objects(o), count(c) {}
        int64_t deadline;
        bool participant;
        PVOID const* objects; // null: waits on general state
        ULONG count;
        bool woken = false;
        std::condition_variable cv;
        bool WaitsOn(const void* object) const;
    };
    void Block(std::unique_lock<std::mutex>& lock, Waiter& waiter);
    void WakeLocked(Waiter& waiter);
    template <class Match> void WakeMatchingLocked(Match match);
    void AutoAdvanceLocked();
    std::vector<Waiter*> waiters_;
    uint64_t epoch_ = 0;
    double scale_ = 1.0;
    int64_t base_ = 0;   // simulated time at the last mode change
    int64_t realBase_ = 0;
    int64_t manualNow_ = 0;
};

Scheduler& Sched();

// Wall-clock nanoseconds since an arbitrary start.
int64_t RealNanos();

// System time (100 ns since 1601) when the simulated clock reads 0: 2024-01-01.
constexpr int64_t kSystemTimeAtStart = 133485408000000000LL;

// Absolute simulated deadline of a kernel time-out (null: none -> -1). Negative values
// are relative; positive ones are absolute system times, as KeQuerySystemTime gives them.
int64_t DeadlineFromTimeout(const LARGE_INTEGER* timeout, int64_t now);
int64_t DeadlineFromDueTime(int64_t dueTime, int64_t now);

} // namespace ksim::detail
