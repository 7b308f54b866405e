/*
 * Supplies the production waits; stopping a thread may take 5 * 200 + 2000 = 3000 ms.
 */
#include "BackendTimeLimits.h"

const BackendTimeLimits& GetBackendTimeLimits() {
    static constexpr BackendTimeLimits limits{5000, 200, 5, 2000, 10, 1000};
    return limits;
}
