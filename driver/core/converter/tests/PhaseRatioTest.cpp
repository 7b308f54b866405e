// The converter's phase step as the exact ratio of the rates.
#include <gtest/gtest.h>

#include "converter/PhaseRatio.h"

namespace {

// The expected step in mixed form. A ratio that comes out whole has remainder 0 and denominator 1,
// as 48000 to 96000 does with 18.
struct RatioCase {
    float inputRate;
    float outputRate;
    ULONG whole;
    LONG64 remainder;
    LONG64 denominator;
};

class PhaseRatios : public ::testing::TestWithParam<RatioCase> {};

// For 44100 to 48000 the step is 1587600 / 48000 = 33 + 3600 / 48000, which reduces to 33 + 3 /
// 40.
TEST_P(PhaseRatios, AreInLowestTerms) {
    const RatioCase& c = GetParam();
    PhaseRatio ratio{};
    ASSERT_TRUE(MakePhaseRatio(c.inputRate, c.outputRate, 36, &ratio));
    EXPECT_EQ(ratio.whole, c.whole);
    EXPECT_EQ(ratio.remainder, c.remainder);
    EXPECT_EQ(ratio.denominator, c.denominator);
}

// inputRate x 36 / outputRate = whole + remainder / denominator.
INSTANTIATE_TEST_SUITE_P(
    Rates, PhaseRatios,
    ::testing::Values(RatioCase{44100, 48000, 33, 3, 40}, RatioCase{48000, 44100, 39, 9, 49},
                      RatioCase{88200, 48000, 66, 3, 20}, RatioCase{48000, 88200, 19, 29, 49},
                      RatioCase{48000, 96000, 18, 0, 1}, RatioCase{100, 3600, 1, 0, 1},
                      RatioCase{44100.5f, 48000, 33, 603, 8000},
                      RatioCase{36990, 1000, 1331, 16, 25}));

TEST(PhaseRatio, RefusesRatesItCannotTakeExactly) {
    // Recognisable values, so that a refused call which wrote its result would be seen.
    PhaseRatio ratio{7, 7, 7};
    EXPECT_FALSE(MakePhaseRatio(63.0f, 48000, 36, &ratio));
    // 16777218 is the next float above 2^24, the largest rate accepted below.
    EXPECT_FALSE(MakePhaseRatio(48000, 16777218.0f, 36, &ratio));
    EXPECT_FALSE(MakePhaseRatio(48000, 44100, 0, &ratio));
    EXPECT_FALSE(MakePhaseRatio(48000, 44100, 36, nullptr));
    EXPECT_EQ(ratio.whole, 7u) << "nothing written";
    // Both limits at once: 64 x 36 / 16777216 is far below 1. A whole part of 0 is valid here,
    // although SetRates refuses such a ratio.
    EXPECT_TRUE(MakePhaseRatio(64.0f, 16777216.0f, 36, &ratio));
    EXPECT_EQ(ratio.whole, 0u);
}

} // namespace
