// Least-squares fit of one sinusoid (plus a DC offset) to a block of samples,
// weighted by a window so that other components leak little into the fit.
#pragma once

#include <cstddef>
#include <span>

namespace kxsignal {

enum class FitWindow {
    Rectangular,
    Hann,
    BlackmanHarris, // 4-term, sidelobes below -92 dB
};

struct SineFitOptions {
    FitWindow window = FitWindow::BlackmanHarris;
    // Refine the frequency from the given start value (Gauss-Newton). Needed
    // whenever the true frequency may differ slightly from the nominal one,
    // e.g. after a sample-rate conversion with a rounded step.
    bool estimateFrequency = true;
    int maxIterations = 8;
};

struct SineFitResult {
    bool valid = false;     // false for too few samples or a singular fit
    double frequency = 0;   // cycles per sample
    double amplitude = 0;   // peak amplitude
    double phase = 0;       // radians, of cos at sample 0: x[n] ~ A cos(2 pi f n + phase) + offset
    double offset = 0;      // DC
    double signalRms = 0;   // window-weighted RMS of the fitted sinusoid
    double residualRms = 0; // window-weighted RMS of samples minus fit
    double snrDb = 0;       // 20 log10(signalRms / residualRms), capped at 400 dB
};

// frequency: the nominal frequency in cycles per sample, 0 < frequency < 0.5.
SineFitResult FitSine(std::span<const double> samples, double frequency,
                      const SineFitOptions& options = {});

// Window weights over n samples (used by the fit, exposed for other measurements).
double WindowWeight(FitWindow window, std::size_t index, std::size_t count);

} // namespace kxsignal
