// The simulated clock. Times are in 100 ns units, as the kernel counts them.
//
// Manual mode (the default) is driven by the test: time stands still while any
// participant thread runs, and jumps to the earliest pending deadline only when every
// participant is blocked in a simulated wait; a participant that an event, a completion
// or the clock wakes counts as running from that moment until it blocks again, so time
// never moves on before it has run. Participants are the system threads of
// the simulation, the harness's worker threads and every thread holding a
// SimParticipant. Real and Scaled modes follow the wall clock (Scaled: `scale` times
// faster).
#pragma once

#include <cstdint>

namespace ksim {

enum class SimClockMode { Manual, Real, Scaled };

constexpr int64_t kSimTicksPerMs = 10000;
constexpr int64_t kSimTicksPerSecond = 10000000;

class SimClock {
public:
    static void SetMode(SimClockMode mode, double scale = 1.0);
    static SimClockMode Mode();
    static int64_t Now();
    static int64_t NowMs() { return Now() / kSimTicksPerMs; }
    // Lets simulated time pass: the caller sleeps `ticks` of simulated time while the
    // other participants run; in Manual mode this takes no wall-clock time beyond
    // the work the participants do.
    static void Advance(int64_t ticks);
    static void AdvanceMs(int64_t ms) { Advance(ms * kSimTicksPerMs); }
    // Blocks until every other participant is blocked in a simulated wait (or ended).
    static void WaitForIdle();
    // Number of participants not blocked in a simulated wait (including the caller).
    static int RunningParticipants();
};

// Makes the current thread a participant while alive (nesting allowed).
class SimParticipant {
public:
    SimParticipant();
    ~SimParticipant();
    SimParticipant(const SimParticipant&) = delete;
    SimParticipant& operator=(const SimParticipant&) = delete;
};

// Sets a clock mode for a scope and makes the caller a participant.
class SimClockScope {
public:
    explicit SimClockScope(SimClockMode mode = SimClockMode::Manual, double scale = 1.0);
    ~SimClockScope();

private:
    SimClockMode previous_;
    SimParticipant participant_;
};

} // namespace ksim
