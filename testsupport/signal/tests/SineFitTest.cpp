/*
 * Feeds the sine fit synthetic blocks whose parameters are known and compares what comes back. The
 * parameterised test adds noise and a DC offset under several windows; the others cover a slightly
 * wrong start frequency, a noiseless sine, refused input and silence. The noise seed is fixed, so
 * the tolerances face the same samples on every run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "signal/SineFit.h"
#include "signal/TestSignal.h"

namespace kxsignal {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct FitCase {
    double frequency; // cycles per sample
    double amplitude;
    double phase;
    double noise; // uniform noise amplitude
    FitWindow window;
};

class SineFitRecovers : public ::testing::TestWithParam<FitCase> {};

TEST_P(SineFitRecovers, AmplitudePhaseAndSnr) {
    const FitCase& c = GetParam();
    std::vector<double> x = Sine(8192, c.frequency, c.amplitude, c.phase);
    std::vector<double> noise = Noise(x.size(), c.noise, 7);
    for (size_t n = 0; n < x.size(); ++n)
        x[n] += noise[n] + 0.25; // with a DC offset

    SineFitOptions options;
    options.window = c.window;
    SineFitResult fit = FitSine(x, c.frequency, options);
    ASSERT_TRUE(fit.valid);
    // The noise term allows for averaging over the block: with amplitude 0.1 and noise 1e-3 the
    // limit is 1e-4 + 6.25e-5.
    EXPECT_NEAR(fit.amplitude, c.amplitude, c.amplitude * 1e-3 + 4 * c.noise / 64);
    // Phases a whole turn apart are the same, so 3.0 and 3.0 - 2 pi must compare equal.
    EXPECT_NEAR(std::remainder(fit.phase - c.phase, 2 * kPi), 0.0, 1e-3 + c.noise);
    EXPECT_NEAR(fit.offset, 0.25, 1e-3 + c.noise / 32);
    // A sine has RMS A / sqrt(2), and uniform noise in [-c, c] has RMS c / sqrt(3). For A = 0.5
    // and c = 1e-5 that gives about 95.7 dB.
    double expectedSnr =
        20 * std::log10((c.amplitude / std::sqrt(2.0)) / (c.noise / std::sqrt(3.0)));
    EXPECT_NEAR(fit.snrDb, expectedSnr, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SineFitRecovers,
    ::testing::Values(FitCase{1000.0 / 48000, 0.5, 0.3, 1e-5, FitWindow::BlackmanHarris},
                      FitCase{10000.0 / 44100, 0.5, -2.0, 1e-6, FitWindow::BlackmanHarris},
                      FitCase{0.013, 0.1, 1.5, 1e-3, FitWindow::Hann},
                      FitCase{0.41, 1.0, 3.0, 1e-4, FitWindow::Rectangular}));

TEST(SineFit, FindsAFrequencySlightlyOffTheNominalOne) {
    const double nominal = 1000.0 / 44100;
    // Over 16384 samples, about 371 cycles, this error adds up to some 0.0007 cycles of drift,
    // which a fit at the fixed nominal frequency leaves in the residual.
    const double actual = nominal * (1 + 2e-6);
    std::vector<double> x = Sine(16384, actual, 0.5, 0.1);

    SineFitOptions fixed;
    fixed.estimateFrequency = false;
    SineFitResult rough = FitSine(x, nominal, fixed);
    SineFitResult fine = FitSine(x, nominal);

    ASSERT_TRUE(rough.valid && fine.valid);
    EXPECT_LT(rough.snrDb, 110.0);
    EXPECT_GT(fine.snrDb, 200.0);
    EXPECT_NEAR(fine.frequency, actual, actual * 1e-10);
}

TEST(SineFit, ExactSineGivesCappedOrVeryHighSnr) {
    std::vector<double> x = Sine(4096, 0.1, 0.5);
    SineFitResult fit = FitSine(x, 0.1);
    ASSERT_TRUE(fit.valid);
    // Only rounding in the samples is left as residual, so the exact ratio is unpredictable and a
    // range is checked.
    EXPECT_GT(fit.snrDb, 250.0);
    EXPECT_LE(fit.snrDb, 400.0);
}

TEST(SineFit, RefusesBadInput) {
    std::vector<double> shortBlock(8, 0.0);
    std::vector<double> x = Sine(1024, 0.1, 0.5);
    std::vector<double> withNan = x;
    withNan[100] = std::nan("");
    EXPECT_FALSE(FitSine(shortBlock, 0.1).valid);
    // At 0 the cosine cannot be told from the offset, and at 0.5 the sine part vanishes at every
    // sample, so both ends of the range are excluded.
    EXPECT_FALSE(FitSine(x, 0.0).valid);
    EXPECT_FALSE(FitSine(x, 0.5).valid);
    EXPECT_FALSE(FitSine(x, -0.1).valid);
    EXPECT_FALSE(FitSine(withNan, 0.1).valid);
}

TEST(SineFit, SilenceIsAFitOfZeroAmplitude) {
    std::vector<double> x(2048, 0.0);
    SineFitResult fit = FitSine(x, 0.05);
    // Silence is valid input, so valid alone does not mean that a tone was found.
    ASSERT_TRUE(fit.valid);
    EXPECT_EQ(fit.amplitude, 0.0);
}

} // namespace
} // namespace kxsignal
