#include "BackendTimeLimits.h"

// Small enough that a test of a lost wake or a dead thread finishes quickly.
const BackendTimeLimits& GetBackendTimeLimits() {
    static constexpr BackendTimeLimits limits{2000, 20, 3, 500, 1, 8};
    return limits;
}
