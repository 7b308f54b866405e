// The portable form of KxEvent: a generation count, so that a wait ends once
// a Set came after it began, whatever happened to the flag since.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "kxutil/KxEvent.h"

struct KxEvent::State {
    std::mutex mutex;
    std::condition_variable signalled;
    bool set = false;        // guarded by mutex
    uint64_t generation = 0; // Sets so far; guarded by mutex
    uint32_t waiters = 0;    // threads inside Wait; guarded by mutex
};
