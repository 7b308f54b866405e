// Measured quality: SNR of a -6 dBFS tone and the passband near the band edge.
// Each SNR limit is what the algorithm itself reaches, less 3 to 4 dB. Run in
// double precision with the prototype as defined, it gives 112, 109 and 107 dB
// at 1 kHz for 48000->44100, 44100->48000 and 48000->96000 (86, 84 and 116 dB
// at 10 kHz, where the transition band's images and aliases dominate) and over
// 240 dB for 96000->48000 and equal rates. Below those, the encodings bound
// it: truncation towards zero of a -6 dBFS tone leaves about 88 dB in 16 bits
// and 136 dB in 24 bits, a rounded 16-bit input about 92 dB; float
// down-conversion (near 148 dB) is bounded by single-precision rounding, which
// depends on the order of the sums and so gets a wider margin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConverterHarness.h"
#include "ReferencePrototype.h"
#include "signal/Level.h"
#include "signal/SineFit.h"

namespace {

constexpr size_t kInputFrames = 12000;
// Outputs of the start-up transient (the prototype's 36-sample window filling).
constexpr size_t kSettleFrames = 200;

struct Measured {
    kxsignal::SineFitResult channel0;
    kxsignal::SineFitResult channel1;
};

Measured MeasureTone(float inputRate, ULONG inputBits, float outputRate, ULONG outputBits,
                     double frequencyHz) {
    auto converter =
        srctest::MakeConverter<SampleRateConverter>(inputRate, inputBits, outputRate, outputBits);
    EXPECT_NE(converter, nullptr);
    if (!converter)
        return {};
    srctest::StereoPcm input = srctest::TestTone(frequencyHz, inputRate, kInputFrames, inputBits);
    srctest::StereoPcm output =
        srctest::RunInBlocks(*converter, input, inputBits, outputBits, {480});
    Measured m;
    for (int ch = 0; ch < 2; ++ch) {
        std::vector<double> x = kxsignal::DecodePcm(ch == 0 ? output.channel0 : output.channel1,
                                                    srctest::EncodingOfBits(outputBits));
        EXPECT_GT(x.size(), 2 * kSettleFrames);
        std::vector<double> settled(x.begin() + kSettleFrames, x.end());
        (ch == 0 ? m.channel0 : m.channel1) = kxsignal::FitSine(settled, frequencyHz / outputRate);
    }
    return m;
}

struct SnrCase {
    float inputRate;
    float outputRate;
    ULONG inputBits;
    ULONG outputBits;
    double minSnrAt1k;
    double minSnrAt10k;
};

std::string SnrName(const ::testing::TestParamInfo<SnrCase>& info) {
    const SnrCase& c = info.param;
    return std::to_string(static_cast<int>(c.inputRate)) + "to" +
           std::to_string(static_cast<int>(c.outputRate)) + "_" + std::to_string(c.inputBits) +
           "to" + std::to_string(c.outputBits);
}

class ToneSnr : public ::testing::TestWithParam<SnrCase> {};

TEST_P(ToneSnr, At1kHzAnd10kHz) {
    const SnrCase& c = GetParam();
    for (double frequency : {1000.0, 10000.0}) {
        const double limit = frequency == 1000.0 ? c.minSnrAt1k : c.minSnrAt10k;
        Measured m = MeasureTone(c.inputRate, c.inputBits, c.outputRate, c.outputBits, frequency);
        ASSERT_TRUE(m.channel0.valid && m.channel1.valid);
        EXPECT_GE(m.channel0.snrDb, limit) << frequency << " Hz, channel 0";
        EXPECT_GE(m.channel1.snrDb, limit) << frequency << " Hz, channel 1";
        EXPECT_NEAR(kxsignal::AmplitudeToDb(m.channel0.amplitude / 0.5), 0.0, 0.01) << frequency;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ToneSnr,
    ::testing::Values(
        SnrCase{48000, 44100, 16, 16, 84, 80}, SnrCase{48000, 44100, 24, 24, 108, 82},
        SnrCase{48000, 44100, 32, 32, 108, 82}, SnrCase{44100, 48000, 16, 16, 84, 79},
        SnrCase{44100, 48000, 24, 24, 105, 81}, SnrCase{44100, 48000, 32, 32, 105, 81},
        SnrCase{48000, 96000, 16, 16, 83, 84}, SnrCase{48000, 96000, 24, 24, 104, 113},
        SnrCase{48000, 96000, 32, 32, 104, 113}, SnrCase{96000, 48000, 16, 16, 86, 87},
        SnrCase{96000, 48000, 24, 24, 132, 133}, SnrCase{96000, 48000, 32, 32, 140, 140},
        // Equal rates with a change of encoding run through the filter.
        SnrCase{48000, 48000, 16, 24, 88, 89}, SnrCase{48000, 48000, 24, 32, 134, 135},
        SnrCase{48000, 48000, 32, 16, 86, 87}),
    SnrName);

struct PassbandCase {
    float inputRate;
    float outputRate;
    ULONG inputBits;
};

std::string PassbandName(const ::testing::TestParamInfo<PassbandCase>& info) {
    return std::to_string(static_cast<int>(info.param.inputRate)) + "to" +
           std::to_string(static_cast<int>(info.param.outputRate));
}

class Passband : public ::testing::TestWithParam<PassbandCase> {};

// The cutoff lies at the lower Nyquist frequency with the transition band
// around it, so 18 kHz passes nearly untouched and 20 kHz loses a little
// where the lower rate is 44.1 or 48 kHz. The expected gain is the response of
// the prototype as defined, computed in double precision.
TEST_P(Passband, At18kHzAnd20kHz) {
    const PassbandCase& c = GetParam();
    const std::vector<double> prototype = srctest::ReferencePrototype(c.inputRate, c.outputRate);
    for (double frequency : {18000.0, 20000.0}) {
        const double expected = srctest::ReferenceToneGainDb(prototype, c.inputRate, frequency);
        Measured m = MeasureTone(c.inputRate, c.inputBits, c.outputRate, 32, frequency);
        ASSERT_TRUE(m.channel0.valid);
        EXPECT_NEAR(kxsignal::AmplitudeToDb(m.channel0.amplitude / 0.5), expected, 0.01)
            << frequency << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, Passband,
                         ::testing::Values(PassbandCase{48000, 44100, 32},
                                           PassbandCase{44100, 48000, 32},
                                           PassbandCase{48000, 96000, 32},
                                           PassbandCase{96000, 48000, 32},
                                           PassbandCase{48000, 48000, 24}),
                         PassbandName);

} // namespace
