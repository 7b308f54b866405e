// The simulation's thread object: a dispatcher object signalled when the thread ends.
#pragma once

#include <atomic>
#include <thread>

#include "SimInternal.h"

struct _KTHREAD {
    DISPATCHER_HEADER Header; // Type kTypeThread; SignalState 1 once ended
    std::atomic<long> references{1};
    std::thread thread;
    NTSTATUS exitStatus = STATUS_PENDING;
    bool systemThread = true;
};

namespace ksim::detail {

constexpr LONG kTypeThread = 6;

struct SystemThreadObject : _KTHREAD {};

void ReleaseThreadObject(_KTHREAD* thread);

} // namespace ksim::detail
