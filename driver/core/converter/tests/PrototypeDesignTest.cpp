// The prototype filter: windowed sinc, Blackman window and scaling, held
// against the same definition evaluated in double precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "ConverterHarness.h"
#include "ReferencePrototype.h"
#include "converter/FilterDesign.h"

namespace {

struct RatePair {
    float input;
    float output;
};

class PrototypeDesign : public ::testing::TestWithParam<RatePair> {};

TEST_P(PrototypeDesign, MatchesTheDefinitionInDoublePrecision) {
    const RatePair& c = GetParam();
    auto converter = srctest::MakeConverter<SampleRateConverter>(c.input, 32, c.output, 32);
    ASSERT_NE(converter, nullptr);
    std::vector<double> reference = srctest::ReferencePrototype(c.input, c.output);
    ASSERT_EQ(reference.size(), kSrcTapCount);
    double peak = 0, worst = 0;
    for (ULONG i = 0; i < kSrcTapCount; ++i) {
        peak = std::max(peak, std::fabs(reference[i]));
        worst = std::max(worst, std::fabs(converter->Taps()[i] - reference[i]));
    }
    RecordProperty("worst", std::to_string(worst / peak));
    // Single precision throughout: a few roundings of the peak tap, and the
    // sine's argument (up to about 56 rad) is itself rounded.
    EXPECT_LT(worst, 1e-5 * peak);
}

INSTANTIATE_TEST_SUITE_P(Rates, PrototypeDesign,
                         ::testing::Values(RatePair{48000, 44100}, RatePair{44100, 48000},
                                           RatePair{48000, 96000}, RatePair{96000, 48000},
                                           RatePair{48000, 48000}, RatePair{96000, 8000},
                                           RatePair{100, 3600}, RatePair{3600, 100}));

TEST(DesignFilter, OddLengthHasTheCutoffAtItsCentreAndSumsToOne) {
    // fc sin(pi fc t) / (pi t) at t = -2..2 for fc = 0.5, then normalised.
    const double side = 0.5 / 3.14159265358979;
    const double raw[5] = {0.0, side, 0.5, side, 0.0};
    const double sum = raw[1] + raw[2] + raw[3];
    float taps[5];
    ASSERT_EQ(DesignFilter(taps, 5, 0.5f), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(taps[i], raw[i] / sum, 1e-6) << i;
}

TEST(DesignFilter, RefusesWhatCannotBeDesigned) {
    float taps[8];
    EXPECT_NE(DesignFilter(nullptr, 8, 0.5f), 0);
    EXPECT_NE(DesignFilter(taps, 0, 0.5f), 0);
    EXPECT_NE(DesignFilter(taps, 8, 0.0f), 0);
    EXPECT_NE(DesignFilter(taps, 8, __builtin_nanf("")), 0);
}

TEST(BlackmanWindowTest, IsZeroAtTheEndsAndOneInTheMiddle) {
    std::unique_ptr<BlackmanWindow> window(new BlackmanWindow);
    ASSERT_NE(window, nullptr);
    std::vector<float> taps(9, 1.0f);
    window->Apply(taps.data(), 9);
    const double expected[9] = {0.0,          0.0664466094, 0.34,         0.7735533906, 1.0,
                                0.7735533906, 0.34,         0.0664466094, 0.0};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(taps[i], expected[i], 1e-6) << i;
}

} // namespace
