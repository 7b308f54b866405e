// The simulated clock and the dispatcher lock.
#include <chrono>
#include <cstdio>
#include <thread>

#include "SimInternal.h"

namespace ksim::detail {

ThreadState& Self() {
    static std::atomic<uintptr_t> nextToken{1};
    thread_local ThreadState state;
    if (state.token == 0)
        state.token = nextToken.fetch_add(1);
    return state;
}

std::string FormatV(const char* fmt, va_list args) {
    char buffer[1024];
    vsnprintf(buffer, sizeof buffer, fmt, args);
    return buffer;
}

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = FormatV(fmt, args);
    va_end(args);
    return s;
}

bool CheckIrqlAtMost(KIRQL maxIrql, const char* function) {
    KIRQL irql = Self().irql;
    if (irql <= maxIrql)
        return true;
    SimVerifier::Report(maxIrql < DISPATCH_LEVEL ? SimCheck::PassiveOnlyAtDispatch
                                                 : SimCheck::IrqlMisuse,
                        Format("%s called at IRQL %u (allowed up to %u)", function, irql, maxIrql));
    return false;
}

int64_t RealNanos() {
    using namespace std::chrono;
    static const auto start = steady_clock::now();
    return duration_cast<nanoseconds>(steady_clock::now() - start).count();
}

Scheduler& Sched() {
    static Scheduler* scheduler = new Scheduler; // never destroyed: threads may outlive main
    return *scheduler;
}

int64_t Scheduler::NowLocked() const {
    switch (mode) {
    case SimClockMode::Manual:
        return manualNow_;
    case SimClockMode::Real:
        return base_ + (RealNanos() - realBase_) / 100;
    case SimClockMode::Scaled:
        return base_ + static_cast<int64_t>(static_cast<double>(RealNanos() - realBase_) / 100.0 *
                                            scale_);
    }
    return manualNow_;
}

void Scheduler::SetModeLocked(SimClockMode newMode, double scale) {
    int64_t now = NowLocked();
    mode = newMode;
    scale_ = scale > 0 ? scale : 1.0;
    base_ = now;
    manualNow_ = now;
    realBase_ = RealNanos();
    NotifyLocked(); // waiters re-time their waits on the new clock
}

void Scheduler::AddParticipantLocked() {
    ++participants;
    ++running;
}

void Scheduler::RemoveParticipantLocked() {
    --participants;
    --running;
    cv.notify_all(); // WaitForIdle callers
    NotifyLocked();
    AutoAdvanceLocked();
}

bool Scheduler::Waiter::WaitsOn(const void* object) const {
    if (!objects)
        return true;
    for (ULONG i = 0; i < count; ++i)
        if (objects[i] == object)
            return true;
    return false;
}

void Scheduler::WakeLocked(Waiter& waiter) {
    if (waiter.woken)
        return;
    waiter.woken = true;
    if (waiter.participant)
        ++running;
    waiter.cv.notify_one();
}

template <class Match> void Scheduler::WakeMatchingLocked(Match match) {
    for (size_t i = 0; i < waiters_.size();) {
        Waiter* waiter = waiters_[i];
        if (match(*waiter)) {
            WakeLocked(*waiter);
            waiters_[i] = waiters_.back();
            waiters_.pop_back();
        } else {
            ++i;
        }
    }
}

void Scheduler::NotifyLocked() {
    ++epoch_;
    for (Waiter* waiter : waiters_)
        WakeLocked(*waiter);
    waiters_.clear();
}

void Scheduler::NotifyObjectLocked(const void* object) {
    ++epoch_;
    WakeMatchingLocked([object](const Waiter& w) { return w.WaitsOn(object); });
}

void Scheduler::AutoAdvanceLocked() {
    if (mode != SimClockMode::Manual || running > 0)
        return;
    int64_t next = -1;
    for (const Waiter* waiter : waiters_)
        if (waiter->deadline >= 0 && (next < 0 || waiter->deadline < next))
            next = waiter->deadline;
    if (next < 0)
        return;
    if (next > manualNow_)
        manualNow_ = next;
    int64_t now = manualNow_;
    WakeMatchingLocked([now](const Waiter& w) { return w.deadline >= 0 && w.deadline <= now; });
}

void Scheduler::BlockLocked(std::unique_lock<std::mutex>& lock, int64_t deadline) {
    BlockLocked(lock, deadline, epoch_);
}

void Scheduler::BlockLocked(std::unique_lock<std::mutex>& lock, int64_t deadline,
                            uint64_t sinceEpoch) {
    if (sinceEpoch != epoch_)
        return;
    Waiter waiter{deadline, Self().participantDepth > 0, nullptr, 0};
    Block(lock, waiter);
}

void Scheduler::BlockOnObjectsLocked(std::unique_lock<std::mutex>& lock, int64_t deadline,
                                     PVOID const* objects, ULONG count) {
    Waiter waiter{deadline, Self().participantDepth > 0, objects, count};
    Block(lock, waiter);
}

void Scheduler::SleepLocked(std::unique_lock<std::mutex>& lock, int64_t deadline) {
    static PVOID const nothing = nullptr;
    BlockOnObjectsLocked(lock, deadline, &nothing, 0);
}

void Scheduler::Block(std::unique_lock<std::mutex>& lock, Waiter& waiter) {
    int64_t deadline = waiter.deadline;
    if (deadline >= 0 && NowLocked() >= deadline)
        return;
    ThreadState& self = Self();
    waiters_.push_back(&waiter);
    if (waiter.participant) {
        --running;
        self.blocked = true;
        cv.notify_all(); // wake WaitForIdle callers
    }
    AutoAdvanceLocked();
    while (!waiter.woken) {
        if (mode == SimClockMode::Manual || deadline < 0) {
            waiter.cv.wait(lock);
            continue;
        }
        int64_t remaining = deadline - NowLocked();
        if (remaining <= 0) {
            int64_t now = NowLocked();
            WakeMatchingLocked(
                [now](const Waiter& w) { return w.deadline >= 0 && w.deadline <= now; });
            continue;
        }
        double realTicks = mode == SimClockMode::Scaled ? static_cast<double>(remaining) / scale_
                                                        : static_cast<double>(remaining);
        waiter.cv.wait_for(lock,
                           std::chrono::nanoseconds(static_cast<int64_t>(realTicks * 100.0) + 1));
    }
    if (waiter.participant)
        self.blocked = false;
}

int64_t DeadlineFromDueTime(int64_t dueTime, int64_t now) {
    if (dueTime < 0)
        return now - dueTime;
    // Absolute: a time before the simulation started has passed already.
    return dueTime > kSystemTimeAtStart ? dueTime - kSystemTimeAtStart : 0;
}

int64_t DeadlineFromTimeout(const LARGE_INTEGER* timeout, int64_t now) {
    if (!timeout)
        return -1;
    return DeadlineFromDueTime(timeout->QuadPart, now);
}

} // namespace ksim::detail

namespace ksim {

using namespace detail;

void SimClock::SetMode(SimClockMode mode, double scale) {
    std::lock_guard<std::mutex> lock(Sched().mutex);
    Sched().SetModeLocked(mode, scale);
}

SimClockMode SimClock::Mode() {
    std::lock_guard<std::mutex> lock(Sched().mutex);
    return Sched().mode;
}

int64_t SimClock::Now() {
    std::lock_guard<std::mutex> lock(Sched().mutex);
    return Sched().NowLocked();
}

void SimClock::Advance(int64_t ticks) {
    SimParticipant participant;
    Scheduler& s = Sched();
    std::unique_lock<std::mutex> lock(s.mutex);
    int64_t deadline = s.NowLocked() + (ticks > 0 ? ticks : 0);
    while (s.NowLocked() < deadline)
        s.SleepLocked(lock, deadline);
}

void SimClock::WaitForIdle() {
    Scheduler& s = Sched();
    std::unique_lock<std::mutex> lock(s.mutex);
    ThreadState& self = Self();
    int mine = (self.participantDepth > 0 && !self.blocked) ? 1 : 0;
    s.cv.wait(lock, [&] { return s.running - mine <= 0; });
}

int SimClock::RunningParticipants() {
    std::lock_guard<std::mutex> lock(Sched().mutex);
    return Sched().running;
}

SimParticipant::SimParticipant() {
    ThreadState& self = Self();
    if (self.participantDepth++ == 0) {
        std::lock_guard<std::mutex> lock(Sched().mutex);
        Sched().AddParticipantLocked();
    }
}

SimParticipant::~SimParticipant() {
    ThreadState& self = Self();
    if (--self.participantDepth == 0) {
        std::lock_guard<std::mutex> lock(Sched().mutex);
        Sched().RemoveParticipantLocked();
    }
}

SimClockScope::SimClockScope(SimClockMode mode, double scale) : previous_(SimClock::Mode()) {
    SimClock::SetMode(mode, scale);
}

SimClockScope::~SimClockScope() { SimClock::SetMode(previous_); }

} // namespace ksim
