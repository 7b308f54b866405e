// Every time limit of the backend, in milliseconds. The libraries link the
// production values; tests link small ones.
#pragma once

#include <cstdint>

struct BackendTimeLimits {
    uint32_t startWait;        // EnableCallbacks waits this long for the thread's start
    uint32_t wakeInterval;     // Close waits this long after each wake
    uint32_t wakeRepeats;      // wakes sent before the device handle is closed
    uint32_t closeWait;        // wait for the thread once the device handle is closed
    uint32_t backoffFirst;     // pause after the second failure in a row
    uint32_t backoffMax;       // the pause doubles up to this
};

const BackendTimeLimits& GetBackendTimeLimits();
