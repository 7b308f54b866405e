// Ordering hooks on event operations: a test runs code on a system thread at an exact
// point of its work, so that an interleaving that is rare in real time happens every run.
#pragma once

#include <functional>

namespace ksim {

class SimEventHooks {
public:
    // Runs fn once, on the system thread that was started with startContext, right after
    // that thread's next KeClearEvent or KeResetEvent (no simulation lock held: fn may set
    // events, call the driver or block on the test). Hooks end with the test.
    static void AfterNextClear(const void* startContext, std::function<void()> fn);
    // Forgets every hook that has not run.
    static void Reset();
    // Called by the simulation after a clear or reset on the current thread.
    static void RunAfterClear();
};

} // namespace ksim
