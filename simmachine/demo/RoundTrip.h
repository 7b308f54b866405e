// The round trip through the driver and a device in loopback: an impulse in the host's
// output comes back in the host's input; the distance in frames is the measured latency.
#pragma once

#include <cstdint>

#include "ModelRecord.h"
#include "demo/AsioSession.h"

namespace demo {

// Device frames between a render frame reaching the converters and the same frame leaving
// the capture converters: the hardware terms of the model's latency report for both
// directions (path frames less the rate term, and the model's extra frames), at the
// device's rate.
uint64_t HardwareLoopFrames(const ModelRecord& record, float clientRate);

struct RoundTrip {
    bool found = false;
    uint64_t impulseFrame = 0; // in the host's output stream
    uint64_t returnFrame = 0;  // in the host's input stream
    uint64_t Frames() const { return returnFrame - impulseFrame; }
};

// On a begun, not yet started session: the device loops back with delayFrames, the host
// sends one impulse on output 0 at the start of a buffer about a quarter second in, and
// the session runs until the impulse is back on input 0 or `seconds` have passed.
// The session is left running.
RoundTrip MeasureRoundTrip(AsioSession& session, uint64_t delayFrames, double seconds,
                           std::string* error);

} // namespace demo
