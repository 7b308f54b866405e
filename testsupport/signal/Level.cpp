/*
 * Reduces a block to one linear amplitude, then lets AmplitudeToDb convert it, so silence is
 * handled in one place.
 */
#include "signal/Level.h"

#include <cmath>
#include <limits>

namespace kxsignal {

double AmplitudeToDb(double ratio) {
    // The negated test also sends NaN and negative ratios to -infinity.
    if (!(ratio > 0.0))
        return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(ratio);
}

double DbToAmplitude(double db) {
    return std::pow(10.0, db / 20.0);
}

double RmsDb(std::span<const double> samples, double fullScale) {
    if (samples.empty())
        return -std::numeric_limits<double>::infinity();
    double sum = 0;
    for (double v : samples)
        sum += v * v;
    return AmplitudeToDb(std::sqrt(sum / static_cast<double>(samples.size())) / fullScale);
}

double PeakDb(std::span<const double> samples, double fullScale) {
    // fmax passes over NaN samples, whereas one NaN turns the whole sum in RmsDb into NaN.
    double peak = 0;
    for (double v : samples)
        peak = std::fmax(peak, std::fabs(v));
    return AmplitudeToDb(peak / fullScale);
}

bool IsSilent(std::span<const double> samples, double maxMagnitude) {
    // Written so that NaN counts as not silent; an empty block is silent.
    for (double v : samples)
        if (!(std::fabs(v) <= maxMagnitude))
            return false;
    return true;
}

bool IsZeroBytes(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes)
        if (b != 0)
            return false;
    return true;
}

} // namespace kxsignal
