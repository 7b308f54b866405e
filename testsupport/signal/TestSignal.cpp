/*
 * Builds the cosine and noise blocks that the measurement tests feed in; no state survives a call,
 * so equal arguments give equal blocks.
 */
#include "signal/TestSignal.h"

#include <cmath>
#include <random>

namespace kxsignal {

std::vector<double> Sine(size_t count, double frequency, double amplitude, double phase) {
    constexpr double kTwoPi = 6.28318530717958647692;
    std::vector<double> out(count);
    for (size_t n = 0; n < count; ++n) {
        // Reduce the cycle count first so long signals keep full precision.
        double cycles = std::fmod(frequency * static_cast<double>(n), 1.0);
        out[n] = amplitude * std::cos(kTwoPi * cycles + phase);
    }
    return out;
}

std::vector<double> Noise(size_t count, double amplitude, uint32_t seed) {
    std::mt19937 generator(seed);
    // The distribution needs its lower bound at or below its upper one, so amplitude must not be
    // negative.
    std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
    std::vector<double> out(count);
    for (double& v : out)
        v = uniform(generator);
    return out;
}

} // namespace kxsignal
