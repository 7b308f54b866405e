// Levels in dB relative to a full scale, and silence checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kxsignal {

// 20 log10(ratio); -infinity for 0.
double AmplitudeToDb(double ratio);
double DbToAmplitude(double db);

// RMS and peak level in dB relative to fullScale (an RMS of fullScale is 0 dB).
// -infinity for an empty or all-zero block.
double RmsDb(std::span<const double> samples, double fullScale = 1.0);
double PeakDb(std::span<const double> samples, double fullScale = 1.0);

// True when no sample's magnitude exceeds maxMagnitude (0 asks for exact zeros).
bool IsSilent(std::span<const double> samples, double maxMagnitude = 0.0);
// True when every byte is zero: bit-exact digital silence in any PCM encoding.
bool IsZeroBytes(std::span<const uint8_t> bytes);

} // namespace kxsignal
