// The demo's work: the session the options ask for (its WAV files written), then a short
// second session in loopback that measures the round trip.
#pragma once

#include <functional>

#include "demo/DemoOptions.h"
#include "demo/DemoReport.h"

namespace demo {

inline constexpr const char* kDeviceWavName = "device-received.wav";
inline constexpr const char* kHostWavName = "host-recorded.wav";
inline constexpr double kRoundTripSeconds = 1.5;

// progress(fraction of the main session done).
DemoResult RunDemo(const DemoOptions& options, const std::function<void(double)>& progress);

} // namespace demo
