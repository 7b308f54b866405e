// Test signals in double precision, full scale 1.0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxsignal {

// amplitude x cos(2 pi frequency n + phase), frequency in cycles per sample.
std::vector<double> Sine(size_t count, double frequency, double amplitude, double phase = 0.0);

// Uniform values in [-amplitude, amplitude] from a fixed seed (reproducible).
std::vector<double> Noise(size_t count, double amplitude, uint32_t seed);

// Cycles per sample of frequencyHz at sampleRate.
inline double Normalised(double frequencyHz, double sampleRate) {
    return frequencyHz / sampleRate;
}

} // namespace kxsignal
