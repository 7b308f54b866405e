/*
 * Fixes the PCM byte layouts and the accuracy of the conversion. The table compares encoded bytes
 * exactly, which catches errors in scale, byte order and clamping that a round trip alone would
 * hide; the later tests go back through the decoder.
 */
#include <gtest/gtest.h>

#include <vector>

#include "signal/Pcm.h"

namespace kxsignal {
namespace {

struct PcmCase {
    PcmEncoding encoding;
    double value;
    std::vector<uint8_t> bytes;
};

class PcmLayout : public ::testing::TestWithParam<PcmCase> {};

TEST_P(PcmLayout, EncodesToTheseBytes) {
    const PcmCase& c = GetParam();
    std::vector<double> in = {c.value};
    EXPECT_EQ(EncodePcm(in, c.encoding), c.bytes);
}

// Full scale for Int16 is 32767, low byte first: 1.0 gives 0x7FFF and -1.0 gives 0x8001, while
// -2.0 is clamped to 0x8000. Int24In32 keeps its value in the upper three bytes, so one step sets
// the second byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, PcmLayout,
    ::testing::Values(PcmCase{PcmEncoding::Int16, 1.0, {0xFF, 0x7F}},
                      PcmCase{PcmEncoding::Int16, -1.0, {0x01, 0x80}},
                      PcmCase{PcmEncoding::Int16, -2.0, {0x00, 0x80}},
                      PcmCase{PcmEncoding::Int16, 3.0 / 32767, {0x03, 0x00}},
                      PcmCase{PcmEncoding::Int24Packed, -1.0 / 8388607, {0xFF, 0xFF, 0xFF}},
                      PcmCase{PcmEncoding::Int24Packed, 2.0, {0xFF, 0xFF, 0x7F}},
                      PcmCase{PcmEncoding::Int24In32, 1.0 / 8388607, {0x00, 0x01, 0x00, 0x00}},
                      PcmCase{PcmEncoding::Float32, 1.0, {0x00, 0x00, 0x80, 0x3F}}));

TEST(Pcm, RoundTripsWithinHalfAStep) {
    std::vector<double> in = {0.0, 0.5, -0.25, 0.999, -0.999, 1e-6};
    for (PcmEncoding e : {PcmEncoding::Int16, PcmEncoding::Int24Packed, PcmEncoding::Int24In32,
                          PcmEncoding::Float32}) {
        std::vector<double> out = DecodePcm(EncodePcm(in, e), e);
        ASSERT_EQ(out.size(), in.size());
        // Float32 has no fixed step; 1e-7 leaves room for its rounding error at magnitudes below
        // 1.
        double step = e == PcmEncoding::Float32 ? 1e-7 : 1.0 / PcmScale(e);
        for (size_t n = 0; n < in.size(); ++n)
            EXPECT_NEAR(out[n], in[n], step / 2 + 1e-12) << static_cast<int>(e) << " " << n;
    }
}

TEST(Pcm, IgnoresAPartialTrailingSample) {
    // The first two bytes form 0x4000, which is 16384; the third is half a sample and is dropped.
    std::vector<uint8_t> bytes = {0x00, 0x40, 0x12};
    std::vector<double> out = DecodePcm(bytes, PcmEncoding::Int16);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0], 16384.0 / 32767, 1e-12);
}

} // namespace
} // namespace kxsignal
