// The link-time choices of the backend's fuzzers: their device I/O and time
// limits without pauses.
#include "BackendTimeLimits.h"
#include "FuzzDeviceIo.h"

FuzzDeviceIo& TheFuzzDeviceIo() {
    static FuzzDeviceIo io;
    return io;
}

IDeviceIo& BackendDeviceIo() {
    return TheFuzzDeviceIo();
}

const BackendTimeLimits& GetBackendTimeLimits() {
    static constexpr BackendTimeLimits limits{1000, 1, 1, 100, 0, 0};
    return limits;
}
