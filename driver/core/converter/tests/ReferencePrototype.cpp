/*
 * Computes the filter in two passes, first the sinc taps and their sum, then the normalised and
 * windowed taps, which are finally rescaled. The gain function takes such taps and evaluates their
 * response at a single frequency, so both must use the same phase count.
 */
#include "ReferencePrototype.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace srctest {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr int kPhases = 36;
constexpr int kTapCount = 36 * 36;

double Sinc(double x) {
    return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
}
} // namespace

std::vector<double> ReferencePrototype(double inputRate, double outputRate) {
    // Relative to half the oversampled rate. The lower of the two rates decides: 48000 to 44100
    // gives 44100 / 1728000 = 0.0255, and any upward conversion gives 1 / 36.
    const double cutoff = std::min(inputRate, outputRate) / (kPhases * inputRate);
    std::vector<double> taps(kTapCount);
    double sum = 0;
    for (int i = 0; i < kTapCount; ++i) {
        // The length is even, so the centre 647.5 falls between two taps and t is never 0.
        const double t = i - (kTapCount - 1) / 2.0;
        taps[i] = cutoff * Sinc(cutoff * t);
        sum += taps[i];
    }
    double windowedSum = 0;
    for (int i = 0; i < kTapCount; ++i) {
        const double x = static_cast<double>(i) / (kTapCount - 1);
        taps[i] =
            taps[i] / sum * (0.42 - 0.5 * std::cos(2 * kPi * x) + 0.08 * std::cos(4 * kPi * x));
        windowedSum += taps[i];
    }
    for (double& tap : taps)
        tap *= kPhases / windowedSum;
    return taps;
}

double ReferenceToneGainDb(const std::vector<double>& taps, double inputRate, double frequencyHz) {
    const double oversampled = kPhases * inputRate;
    const double w = 2 * kPi * frequencyHz / oversampled;
    std::complex<double> response = 0;
    for (size_t i = 0; i < taps.size(); ++i)
        response += taps[i] * std::polar(1.0, -w * static_cast<double>(i));
    // Linear interpolation between neighbouring phases is a triangle one
    // oversampled step wide on either side: sinc squared.
    const double interpolation = std::pow(Sinc(frequencyHz / oversampled), 2);
    // The taps sum to 36, so dividing by it puts a constant signal at 0 dB.
    return 20 * std::log10(std::abs(response) / kPhases * interpolation);
}

} // namespace srctest
