// The optimised converter against the arithmetic written out plainly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ConverterHarness.h"
#include "StraightforwardConverter.h"
#include "converter/SampleCodec.h"
#include "signal/TestSignal.h"

namespace {

// One conversion to compare. The total input is block x blocks frames, and state carries across
// the blocks, so the seams between calls are compared too.
struct MatchCase {
    float inputRate;
    float outputRate;
    ULONG inputBits;
    ULONG outputBits;
    ULONG block = 480; // input frames per call
    size_t blocks = 12;
};

// Test names must be unique and may hold only letters, digits and underscores, hence the
// whole-number rates. Two cases that differ only in a fraction of a hertz or in the number of
// blocks would get the same name.
std::string Name(const ::testing::TestParamInfo<MatchCase>& info) {
    const MatchCase& c = info.param;
    return std::to_string(static_cast<int>(c.inputRate)) + "to" +
           std::to_string(static_cast<int>(c.outputRate)) + "_" + std::to_string(c.inputBits) +
           "to" + std::to_string(c.outputBits) + "_blocks" + std::to_string(c.block);
}

// Largest difference allowed, in output units: the sums are formed in another
// order and the two phases are mixed before, not after, the sums.
double Tolerance(ULONG outputBits) {
    // The unit follows DecodeOutput: one integer step for 16 and 24 bits, but full scale for
    // float.
    switch (outputBits) {
    case 16:
        return 1.0; // a truncation boundary may fall either way
    case 24:
        return 4.0; // 5e-7 of full scale
    default:
        return 1e-6;
    }
}

// Integers are returned unscaled, so that a difference counts steps of the output encoding. Depths
// other than 16 and 24 are read as float.
std::vector<double> DecodeOutput(const std::vector<uint8_t>& bytes, ULONG bits) {
    std::vector<double> out;
    const ULONG width = SrcBytesPerSample(bits == 16 ? 0 : bits == 24 ? 1 : 2);
    // Stops before an incomplete sample at the end, so the caller has to trim the buffer to what
    // was really produced.
    for (size_t k = 0; k + width <= bytes.size(); k += width) {
        if (bits == 16) {
            int16_t v;
            memcpy(&v, &bytes[k], 2);
            out.push_back(v);
        } else if (bits == 24) {
            uint32_t raw = bytes[k] | bytes[k + 1] << 8 | bytes[k + 2] << 16;
            out.push_back(static_cast<int32_t>(raw << 8) >> 8);
        } else {
            float v;
            memcpy(&v, &bytes[k], 4);
            out.push_back(v);
        }
    }
    return out;
}

class MatchesStraightforward : public ::testing::TestWithParam<MatchCase> {};

// Both converters get the same input block by block and must agree in the number of frames and,
// within the tolerance, in their values.
TEST_P(MatchesStraightforward, WithinRoundingOfTheOutputEncoding) {
    const MatchCase& c = GetParam();
    auto converter = srctest::MakeConverter<SampleRateConverter>(c.inputRate, c.inputBits,
                                                                 c.outputRate, c.outputBits);
    ASSERT_NE(converter, nullptr);
    // The reference borrows the converter's own taps, so an error in the filter design does not
    // show here; only the conversion is compared.
    StraightforwardConverter reference(converter->Taps(), c.inputRate, c.outputRate);

    const ULONG inEncoding = c.inputBits == 16 ? 0 : c.inputBits == 24 ? 1 : 2;
    const ULONG outEncoding = c.outputBits == 16 ? 0 : c.outputBits == 24 ? 1 : 2;
    const ULONG inBytes = SrcBytesPerSample(inEncoding);
    const ULONG outBytes = SrcBytesPerSample(outEncoding);
    const size_t frames = c.blocks * c.block;
    // The channels carry different signals, so swapped or mixed channels would show up as large
    // differences.
    std::vector<double> tone = kxsignal::Sine(frames, 997.0 / c.inputRate, 0.5);
    std::vector<double> noise = kxsignal::Noise(frames, 0.45, 3);
    srctest::StereoPcm input = srctest::Encode(tone, noise, c.inputBits);

    double worst = 0;
    size_t compared = 0;
    const ULONG block = c.block;
    // The phase left from the previous block can add a frame to the plain ratio: 480 frames from
    // 48000 to 44100 are worth 441, and 443 are allowed. Too small a capacity would hold the count
    // below that of the reference.
    const ULONG capacity = static_cast<ULONG>(std::ceil(block * c.outputRate / c.inputRate)) + 2;
    for (size_t done = 0; done < frames; done += block) {
        std::vector<float> in0(block), in1(block);
        // The reference is fed the decoded samples and not the original signals, so both sides
        // start from the same quantised input.
        DecodeSamples(inEncoding, &input.channel0[done * inBytes], block, in0.data());
        DecodeSamples(inEncoding, &input.channel1[done * inBytes], block, in1.data());
        std::vector<float> ref0, ref1;
        reference.Push(in0, in1, ref0, ref1);

        // Room for the widest encoding, 4 bytes a sample; the unused tail is cut off below before
        // decoding.
        std::vector<uint8_t> out0(capacity * 4), out1(capacity * 4);
        ULONG produced = 0;
        ASSERT_TRUE(converter->Process(&input.channel0[done * inBytes],
                                       &input.channel1[done * inBytes], block, out0.data(),
                                       out1.data(), capacity, &produced));
        // Has to stop the test: with unequal counts the comparison below would pair the wrong
        // frames or run past the shorter side.
        ASSERT_EQ(produced, ref0.size()) << "same phase and position arithmetic";
        out0.resize(produced * outBytes);
        out1.resize(produced * outBytes);

        std::vector<uint8_t> expected0(produced * outBytes), expected1(produced * outBytes);
        // The reference passes through the same encoder, so clamping and truncation apply equally.
        // Sums of 99.9999 and 100.0001 still end up one step apart, which the 16-bit tolerance
        // allows for.
        EncodeSamples(outEncoding, ref0.data(), 1, produced, expected0.data());
        EncodeSamples(outEncoding, ref1.data(), 1, produced, expected1.data());
        std::vector<double> got[2] = {DecodeOutput(out0, c.outputBits),
                                      DecodeOutput(out1, c.outputBits)};
        std::vector<double> want[2] = {DecodeOutput(expected0, c.outputBits),
                                       DecodeOutput(expected1, c.outputBits)};
        for (int ch = 0; ch < 2; ++ch)
            for (size_t k = 0; k < produced; ++k) {
                worst = std::max(worst, std::fabs(got[ch][k] - want[ch][k]));
                ++compared;
            }
    }
    // Guards against passing with hardly anything compared. The shortest case, 48000 to 8000,
    // gives 960 frames, counted once for each channel.
    EXPECT_GT(compared, 1000u);
    EXPECT_LE(worst, Tolerance(c.outputBits));
    RecordProperty("worst", std::to_string(worst));
}

// In the upward case 1137 x 36 = 40932 outputs stay within 40960, which one more input frame would
// exceed. 36990 to 1000 is a ratio of 36.99, just under the 37 that is refused.
INSTANTIATE_TEST_SUITE_P(
    Rates, MatchesStraightforward,
    ::testing::Values(MatchCase{48000, 44100, 24, 32}, MatchCase{44100, 48000, 32, 24},
                      MatchCase{48000, 96000, 24, 16}, MatchCase{96000, 48000, 16, 24},
                      MatchCase{48000, 48000, 24, 32}, MatchCase{48000, 8000, 32, 32},
                      MatchCase{8000, 96000, 16, 32}, MatchCase{44100, 44100, 32, 16},
                      // Full blocks at the steepest ratios each way: the history
                      // and the newest window samples sit at the buffers' ends.
                      MatchCase{36990, 1000, 32, 32, 40960, 3},
                      MatchCase{100, 3600, 24, 32, 1137, 3},
                      MatchCase{48000, 44100, 16, 24, 40960, 3}),
    Name);

} // namespace
