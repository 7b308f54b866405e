/*
 * Fits a sine plus a constant to a block by weighted least squares. FitSine checks the input, then
 * FitAt solves the linear part at a fixed frequency. If asked, FrequencyStep and FitAt alternate
 * until the frequency settles, and Measure splits the block into signal and residual. Time is
 * counted from the block's centre throughout; only the final phase is moved back to the first
 * sample.
 */
#include "signal/SineFit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kxsignal {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Stands in for the ratio when the residual is exactly zero, and limits it otherwise.
constexpr double kSnrCapDb = 400.0;

// Solves a x = b for n <= 4 unknowns (Gaussian elimination, partial pivoting);
// the answer replaces b. False when the system is singular.
bool Solve(double a[4][4], double b[4], int n) {
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int row = col + 1; row < n; ++row)
            if (std::fabs(a[row][col]) > std::fabs(a[pivot][col]))
                pivot = row;
        // The largest pivot being zero means dependent columns; the negated test also stops on
        // NaN.
        if (!(std::fabs(a[pivot][col]) > 0.0))
            return false;
        if (pivot != col) {
            std::swap(b[pivot], b[col]);
            for (int k = 0; k < n; ++k)
                std::swap(a[pivot][k], a[col][k]);
        }
        for (int row = col + 1; row < n; ++row) {
            double factor = a[row][col] / a[col][col];
            for (int k = col; k < n; ++k)
                a[row][k] -= factor * a[col][k];
            b[row] -= factor * b[col];
        }
    }
    // Back substitution runs from the last row up, because each row needs the unknowns after it,
    // already solved in b.
    for (int row = n - 1; row >= 0; --row) {
        double sum = b[row];
        for (int k = row + 1; k < n; ++k)
            sum -= a[row][k] * b[k];
        b[row] = sum / a[row][row];
    }
    return true;
}

struct Fit {
    double a = 0, b = 0, c = 0; // a cos(w m) + b sin(w m) + c, m centred on the block
};

// Keeps a view of the samples, which must outlive it, and computes the weights once for all
// passes. For 16 samples the centre is 7.5, so m runs from -7.5 to 7.5.
class WeightedFitter {
  public:
    WeightedFitter(std::span<const double> x, FitWindow window)
        : _x(x), _w(x.size()), _centre((static_cast<double>(x.size()) - 1.0) / 2.0),
          _halfSpan(std::max(1.0, static_cast<double>(x.size()) / 2.0)) {
        for (size_t n = 0; n < x.size(); ++n)
            _w[n] = WindowWeight(window, n, x.size());
    }

    // Linear fit of cos, sin and DC at angular frequency w.
    bool FitAt(double w, Fit& fit) const {
        double g[4][4] = {};
        double h[4] = {};
        for (size_t n = 0; n < _x.size(); ++n) {
            double m = static_cast<double>(n) - _centre;
            double basis[3] = {std::cos(w * m), std::sin(w * m), 1.0};
            Accumulate(basis, 3, _w[n], _x[n], g, h);
        }
        if (!Solve(g, h, 3))
            return false;
        fit = {h[0], h[1], h[2]};
        return true;
    }

    // One Gauss-Newton step on the frequency; returns the change of w.
    bool FrequencyStep(double w, const Fit& fit, double& dw) const {
        double g[4][4] = {};
        double h[4] = {};
        for (size_t n = 0; n < _x.size(); ++n) {
            double m = static_cast<double>(n) - _centre;
            double cs = std::cos(w * m), sn = std::sin(w * m);
            double residual = _x[n] - (fit.a * cs + fit.b * sn + fit.c);
            double u = m / _halfSpan;
            // The last column is the model's derivative by w, m * (b cos - a sin), with m divided
            // by _halfSpan to keep its size near that of the others. The solved h[3] is therefore
            // dw * _halfSpan and is divided again below. With a and b both zero the column
            // vanishes and Solve fails.
            double basis[4] = {cs, sn, 1.0, u * (fit.b * cs - fit.a * sn)};
            Accumulate(basis, 4, _w[n], residual, g, h);
        }
        if (!Solve(g, h, 4))
            return false;
        dw = h[3] / _halfSpan;
        return std::isfinite(dw);
    }

    void Measure(double w, const Fit& fit, double& signalRms, double& residualRms) const {
        double weightSum = 0, signal = 0, residual = 0;
        for (size_t n = 0; n < _x.size(); ++n) {
            double m = static_cast<double>(n) - _centre;
            double s = fit.a * std::cos(w * m) + fit.b * std::sin(w * m);
            double r = _x[n] - s - fit.c;
            weightSum += _w[n];
            signal += _w[n] * s * s;
            residual += _w[n] * r * r;
        }
        // Dividing by the weight sum takes out the window's gain, so a steady sine of amplitude 1
        // measures about 0.707 under each window. The constant c counts in neither figure.
        signalRms = std::sqrt(signal / weightSum);
        residualRms = std::sqrt(residual / weightSum);
    }

    double Centre() const { return _centre; }

  private:
    // Adds one sample to the normal equations g x = h. value is the sample itself in FitAt and the
    // residual in FrequencyStep.
    static void Accumulate(const double* basis, int n, double weight, double value, double g[4][4],
                           double h[4]) {
        for (int k = 0; k < n; ++k) {
            h[k] += weight * basis[k] * value;
            for (int l = 0; l < n; ++l)
                g[k][l] += weight * basis[k] * basis[l];
        }
    }

    std::span<const double> _x;
    std::vector<double> _w;
    double _centre;
    double _halfSpan;
};

double WrapPhase(double phase) {
    phase = std::remainder(phase, 2.0 * kPi);
    // remainder can return -pi; moving it to pi leaves the range (-pi, pi].
    return phase <= -kPi ? phase + 2.0 * kPi : phase;
}

} // namespace

double WindowWeight(FitWindow window, std::size_t index, std::size_t count) {
    // Fewer than two points would make count - 1 zero or wrap around.
    if (count < 2 || window == FitWindow::Rectangular)
        return 1.0;
    double x = 2.0 * kPi * static_cast<double>(index) / static_cast<double>(count - 1);
    switch (window) {
    case FitWindow::Hann:
        return 0.5 - 0.5 * std::cos(x);
    case FitWindow::BlackmanHarris:
        return 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) -
               0.01168 * std::cos(3 * x);
    case FitWindow::Rectangular:
        break;
    }
    return 1.0;
}

SineFitResult FitSine(std::span<const double> samples, double frequency,
                      const SineFitOptions& options) {
    SineFitResult result;
    // frequency is in cycles per sample, strictly between 0 and one half; the negated form rejects
    // NaN too.
    if (samples.size() < 16 || !(frequency > 0.0 && frequency < 0.5))
        return result;
    for (double v : samples)
        if (!std::isfinite(v))
            return result;

    WeightedFitter fitter(samples, options.window);
    double w = 2.0 * kPi * frequency;
    Fit fit;
    if (!fitter.FitAt(w, fit))
        return result;
    if (options.estimateFrequency) {
        for (int iteration = 0; iteration < options.maxIterations; ++iteration) {
            double dw = 0;
            // A failed step ends the refinement but keeps the last good fit, which still belongs
            // to w.
            if (!fitter.FrequencyStep(w, fit, dw))
                break;
            // At 0 and at pi the basis columns become dependent, so w is held just inside.
            double next = std::clamp(w + dw, 1e-9, kPi - 1e-9);
            // Refitting at the new frequency keeps fit and w in step for the next pass and for the
            // results.
            if (!fitter.FitAt(next, fit))
                return result;
            bool settled = std::fabs(next - w) < 1e-15 * kPi;
            w = next;
            if (settled)
                break;
        }
    }

    result.valid = true;
    result.frequency = w / (2.0 * kPi);
    result.amplitude = std::hypot(fit.a, fit.b);
    // a cos t + b sin t equals A cos(t + p) with p = atan2(-b, a); a = 0, b = 1 gives -pi/2.
    // Subtracting w * centre refers the phase to sample 0.
    result.phase = WrapPhase(std::atan2(-fit.b, fit.a) - w * fitter.Centre());
    result.offset = fit.c;
    fitter.Measure(w, fit, result.signalRms, result.residualRms);
    if (result.residualRms > 0.0)
        result.snrDb =
            std::min(kSnrCapDb, 20.0 * std::log10(result.signalRms / result.residualRms));
    else
        result.snrDb = kSnrCapDb;
    return result;
}

} // namespace kxsignal
