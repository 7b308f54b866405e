// The sine fit over what a device rendered: trims, the least span, the reply lines, and a
// dropout anywhere in the span lowering the SNR.
#include <gtest/gtest.h>

#include <cmath>

#include "RenderedSine.h"

using kxserver::FitRenderedSine;

namespace {

constexpr uint32_t kRate = 48000;
constexpr unsigned kBits = 16;

// Leading zeros, frames of a sine of the amplitude (of full scale), trailing zeros; the
// same on both channels.
std::vector<std::vector<int32_t>> Rendered(size_t frames, double amplitude, size_t leading,
                                           size_t trailing) {
    std::vector<int32_t> samples(leading, 0);
    for (size_t n = 0; n < frames; ++n)
        samples.push_back(static_cast<int32_t>(
            std::lround(amplitude * 32767 * std::sin(2 * M_PI * 1000.0 * n / kRate + 0.3))));
    samples.insert(samples.end(), trailing, 0);
    return {samples, samples};
}

TEST(RenderedSine, FitsWhatRemainsAfterTheTrims) {
    const auto fits = FitRenderedSine(Rendered(72000, 0.5, 9000, 3000), kRate, kBits, 1000.0);
    ASSERT_EQ(fits.size(), 2u);
    for (unsigned c = 0; c < 2; ++c) {
        EXPECT_EQ(fits[c].channel, c);
        EXPECT_TRUE(fits[c].fitted);
        EXPECT_EQ(fits[c].frames, 72000u - 4800 - 24000);
        EXPECT_NEAR(fits[c].frequency, 1000.0, 0.01);
        EXPECT_NEAR(fits[c].amplitude, 0.5, 0.001);
        EXPECT_GT(fits[c].snrDb, 88.0);
    }
}

TEST(RenderedSine, ADropoutInTheMiddleLowersTheSnr) {
    auto rendered = Rendered(96000, 0.5, 0, 0);
    std::fill(rendered[1].begin() + 36000, rendered[1].begin() + 36480, 0); // 10 ms
    const auto fits = FitRenderedSine(rendered, kRate, kBits, 1000.0);
    ASSERT_EQ(fits.size(), 2u);
    EXPECT_GT(fits[0].snrDb, 88.0);
    ASSERT_TRUE(fits[1].fitted);
    EXPECT_LT(fits[1].snrDb, 40.0);
    // The span's first second holds the dropout (0.65 s into it); its last second begins
    // 0.4 s in.
    ASSERT_EQ(fits[1].windowSnrDb.size(), 2u);
    EXPECT_LT(fits[1].windowSnrDb[0], 40.0);
    EXPECT_GT(fits[0].windowSnrDb[0], 88.0);
    EXPECT_GT(fits[0].windowSnrDb[1], 88.0);
}

// Seconds from every half second: a dropout on a second's edge, which the window weighs
// little, lies in the middle of the window between.
TEST(RenderedSine, EachSecondFromEveryHalfSecondHasItsOwnSnr) {
    auto rendered = Rendered(4 * kRate + 9600, 0.5, 0, 0);
    const auto at = rendered[0].begin() + 4800 + 2 * kRate; // the third second after the trim
    std::fill(at - 240, at + 240, 0);                       // 10 ms on its edge
    const auto fits = FitRenderedSine(rendered, kRate, kBits, 1000.0);
    ASSERT_EQ(fits[0].windowSnrDb.size(), 7u);
    for (size_t w = 0; w < 7; ++w) {
        if (w == 3) {
            EXPECT_LT(fits[0].windowSnrDb[w], 40.0);
        } else if (w != 2 && w != 4) {
            EXPECT_GT(fits[0].windowSnrDb[w], 88.0) << w;
        }
    }
    EXPECT_EQ(fits[1].windowSnrDb.size(), 7u);
}

TEST(RenderedSine, UnderHalfASecondOrSilenceIsNoFit) {
    struct Case {
        const char* name;
        std::vector<std::vector<int32_t>> rendered;
        uint64_t frames;
    };
    const Case cases[] = {
        {"1.098 s of sine", Rendered(52700, 0.5, 100, 100), 52700 - 4800 - 24000},
        {"0.2 s of sine", Rendered(9600, 0.5, 0, 0), 0},
        {"silence", {std::vector<int32_t>(96000, 0), std::vector<int32_t>(96000, 0)}, 0},
        {"nothing", {{}, {}}, 0},
    };
    for (const Case& c : cases) {
        const auto fits = FitRenderedSine(c.rendered, kRate, kBits, 1000.0);
        ASSERT_EQ(fits.size(), 2u) << c.name;
        EXPECT_FALSE(fits[0].fitted) << c.name;
        EXPECT_EQ(fits[0].frames, c.frames) << c.name;
        EXPECT_EQ(kxserver::DescribeFit(fits[0]),
                  "channel 0 frames " + std::to_string(c.frames) + " no fit")
            << c.name;
    }
}

TEST(RenderedSine, DescribesAFitOnOneLine) {
    kxserver::RenderedSineFit fit;
    fit.channel = 1;
    fit.frames = 62400;
    fit.fitted = true;
    fit.frequency = 999.99871;
    fit.amplitude = 0.4999812;
    fit.snrDb = 91.349;
    EXPECT_EQ(kxserver::DescribeFit(fit),
              "channel 1 frames 62400 frequency 999.999 amplitude 0.49998 snr 91.3");
    fit.windowSnrDb = {91.34, 30.06};
    EXPECT_EQ(kxserver::DescribeFit(fit), "channel 1 frames 62400 frequency 999.999 amplitude "
                                          "0.49998 snr 91.3 windows 91.3,30.1");
}

} // namespace
