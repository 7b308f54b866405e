/*
 * Checks the level-to-gain conversion and the mixing of integer samples at 16, 24 and 32 bits. The
 * conversion tests turn the gain back into decibels and bound the error; the mixing tests compare
 * exact sums, especially at the limits of each format. The last test joins both, feeding a
 * converted level into a mix.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/Mixing.h"

namespace {

TEST(LevelToGain, DecibelsBecomeLinearGain) {
    EXPECT_FLOAT_EQ(LevelToGain(0), 1.0f);
    for (int db : {-96, -60, -20, -6, -1, 1, 6, 12}) {
        // Levels are in 1/65536 dB, so -6 dB is passed as -393216 and must give about 0.501.
        const float gain = LevelToGain(db * 65536);
        const double error = 20.0 * std::log10(gain) - db;
        EXPECT_LT(std::fabs(error), 0.01) << db << " dB";
    }
    EXPECT_NEAR(LevelToGain(-6 * 65536), 0.501, 0.001);
    // Half a decibel, in 1/65536 steps.
    EXPECT_NEAR(20.0 * std::log10(LevelToGain(-32768)), -0.5, 0.0001);
}

// The lowest level is -32768 dB, whose gain is too small for a float and becomes 0. The highest,
// almost +32768 dB, would overflow a float and so has to be limited.
TEST(LevelToGain, ExtremeLevelsStayFinite) {
    EXPECT_EQ(LevelToGain(INT32_MIN), 0.0f);
    EXPECT_TRUE(std::isfinite(LevelToGain(INT32_MAX)));
}

struct Mix16Case {
    const char* name;
    int16_t destination;
    int16_t source;
    float gain;
    int16_t expected;
};

class Mix16 : public ::testing::TestWithParam<Mix16Case> {};

TEST_P(Mix16, SumsSaturate) {
    const Mix16Case& c = GetParam();
    int16_t destination = c.destination;
    MixInto(&destination, &c.source, 16, 1, c.gain, 0);
    EXPECT_EQ(destination, c.expected);
}

// Clamping applies to the sum, not to the scaled source: 15000 x 4 = 60000 exceeds 16 bits, yet
// -30000 + 60000 = 30000 fits. Truncation turns -3 x 0.5 = -1.5 into -1. Zero times infinity is
// not a number and adds nothing, so 5 stays 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mix16,
    ::testing::Values(Mix16Case{"Plain", 1000, 2000, 1.0f, 3000},
                      Mix16Case{"OverloadClampsHigh", 30000, 10000, 1.0f, 32767},
                      Mix16Case{"OverloadClampsLow", -30000, -10000, 1.0f, -32768},
                      Mix16Case{"GainTruncatesTowardsZero", 0, -3, 0.5f, -1},
                      Mix16Case{"LargeGainStillCancels", -30000, 15000, 4.0f, 30000},
                      Mix16Case{"InfiniteGainSaturates", 0, 1, INFINITY, 32767},
                      Mix16Case{"NotANumberIsSilence", 5, 0, INFINITY, 5}),
    [](const auto& info) { return info.param.name; });

// Stores the low 24 bits, least significant byte first.
void Put24(uint8_t* p, int32_t v) {
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
    p[2] = (v >> 16) & 0xFF;
}

int32_t Get24(const uint8_t* p) {
    int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    // Bit 23 is the sign: -5 is stored as 0xFFFFFB = 16777211, and subtracting 16777216 restores
    // it.
    return (v & 0x800000) ? v - 0x1000000 : v;
}

// Three adjacent samples go through one call, so a wrong stride would spoil the neighbours. The
// sums of +/-9000000 exceed the 24-bit range and clamp, while -5 + 7 does not.
TEST(MixInto, TwentyFourBitsPackedAndClamped) {
    uint8_t destination[9];
    uint8_t source[9];
    Put24(destination, 8000000);
    Put24(source, 1000000);
    Put24(destination + 3, -8000000);
    Put24(source + 3, -1000000);
    Put24(destination + 6, -5);
    Put24(source + 6, 7);
    MixInto(destination, source, 24, 3, 1.0f, 0);
    EXPECT_EQ(Get24(destination), 8388607);
    EXPECT_EQ(Get24(destination + 3), -8388608);
    EXPECT_EQ(Get24(destination + 6), 2);
}

TEST(MixInto, ThirtyTwoBitsClampSymmetrically) {
    int32_t destination[2] = {2000000000, -2000000000};
    const int32_t source[2] = {2000000000, -2000000000};
    MixInto(destination, source, 32, 2, 1.0f, 0);
    EXPECT_EQ(destination[0], 2147483647);
    // The lower limit is one above INT32_MIN, unlike 16 and 24 bits, which reach their full
    // negative range.
    EXPECT_EQ(destination[1], -2147483647);
}

TEST(MixInto, MuteAndUnknownDepthLeaveTheDestination) {
    int32_t destination[2] = {10, 20};
    const int32_t source[2] = {1, 1};
    MixInto(destination, source, 32, 2, 1.0f, 1);
    MixInto(destination, source, 8, 2, 1.0f, 0);
    MixInto(destination, source, 0, 2, 1.0f, 0);
    EXPECT_EQ(destination[0], 10);
    EXPECT_EQ(destination[1], 20);
}

TEST(MixInto, LevelAppliedWithinAHundredthOfADecibel) {
    std::vector<int16_t> destination(64, 0);
    std::vector<int16_t> source(64, 20000);
    MixInto(destination.data(), source.data(), 16, 64, LevelToGain(-12 * 65536), 0);
    const double db = 20.0 * std::log10(destination[10] / 20000.0);
    // 20000 at -12 dB is about 5023.8, truncated to 5023; that loss is near 0.001 dB, well inside
    // the tolerance. A much quieter source would lose more to truncation.
    EXPECT_LT(std::fabs(db + 12.0), 0.01);
}

} // namespace
