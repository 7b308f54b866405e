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
    NotifyLocked();
}

void Scheduler::AddParticipantLocked() {
    ++participants;
    ++running;
}

void Scheduler::RemoveParticipantLocked() {
    --participants;
    --running;
    AutoAdvanceLocked();
    NotifyLocked();
}

void Scheduler::AutoAdvanceLocked() {
    if (mode != SimClockMode::Manual || running > 0 || deadlines_.empty())
        return;
    int64_t next = *deadlines_.begin();
    if (next > manualNow_)
        manualNow_ = next;
    NotifyLocked();
}

void Scheduler::BlockLocked(std::unique_lock<std::mutex>& lock, int64_t deadline) {
    ThreadState& self = Self();
    bool participant = self.participantDepth > 0;
    if (mode == SimClockMode::Manual) {
        std::multiset<int64_t>::iterator entry{};
        if (deadline >= 0)
            entry = deadlines_.insert(deadline);
        if (participant) {
            --running;
            self.blocked = true;
            NotifyLocked(); // wake WaitForIdle callers
        }
        AutoAdvanceLocked();
        if (deadline < 0 || NowLocked() < deadline)
            cv.wait(lock);
        if (deadline >= 0)
            deadlines_.erase(entry);
        if (participant) {
            self.blocked = false;
            ++running;
        }
        return;
    }
    if (deadline < 0) {
        cv.wait(lock);
        return;
    }
    int64_t remaining = deadline - NowLocked();
    if (remaining <= 0)
        return;
    double realTicks = mode == SimClockMode::Scaled ? static_cast<double>(remaining) / scale_
                                                    : static_cast<double>(remaining);
    cv.wait_for(lock, std::chrono::nanoseconds(static_cast<int64_t>(realTicks * 100.0) + 1));
}

int64_t DeadlineFromTimeout(const LARGE_INTEGER* timeout, int64_t now) {
    if (!timeout)
        return -1;
    if (timeout->QuadPart < 0)
        return now - timeout->QuadPart;
    return timeout->QuadPart; // absolute, on the simulated clock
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
        s.BlockLocked(lock, deadline);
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
