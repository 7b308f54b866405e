// Sample encodings: scales, clamps and truncation towards zero.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "converter/SampleCodec.h"
#include "converter/SrcConstants.h"

namespace {

struct EncodeCase {
    ULONG encoding;
    float value;
    int32_t expected;
};

// Encodes a single sample and reads it back as an integer. Any encoding other than Int16 is read
// as three bytes, so this serves the two integer encodings only.
int32_t EncodeOne(ULONG encoding, float value) {
    UCHAR out[4] = {};
    EncodeSamples(encoding, &value, 1, 1, out);
    if (encoding == SrcEncodingInt16) {
        int16_t v;
        memcpy(&v, out, 2);
        return v;
    }
    uint32_t raw = out[0] | out[1] << 8 | out[2] << 16;
    // Moves bit 23 into the sign bit and back down, which extends the sign: FF FF FF becomes
    // 0xFFFFFF00 and then -1.
    return static_cast<int32_t>(raw << 8) >> 8;
}

class EncodeToInteger : public ::testing::TestWithParam<EncodeCase> {};

// The cases near 3 tell truncation from rounding: 2.99997 must give 2 and -3.5 must give -3.
// Negative overload stops at -32767 or -8388607, so the most negative integer is not produced. NaN
// has no order, so its result depends on how the clamp compares; the upper bound is expected.
TEST_P(EncodeToInteger, ScalesClampsAndTruncates) {
    const EncodeCase& c = GetParam();
    EXPECT_EQ(EncodeOne(c.encoding, c.value), c.expected);
}

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeToInteger,
    ::testing::Values(
        EncodeCase{SrcEncodingInt16, 1.0f, 32767}, EncodeCase{SrcEncodingInt16, -1.0f, -32767},
        EncodeCase{SrcEncodingInt16, -2.0f, -32767},
        EncodeCase{SrcEncodingInt16, 0.99999f / 32767 * 3, 2}, // towards zero
        EncodeCase{SrcEncodingInt16, -0.99999f / 32767 * 3, -2},
        EncodeCase{SrcEncodingInt16, kInf, 32767}, EncodeCase{SrcEncodingInt16, kNan, 32767},
        EncodeCase{SrcEncodingInt24, 1.0f, 8388606}, // upper bound 8388606
        EncodeCase{SrcEncodingInt24, -1.0f, -8388607}, EncodeCase{SrcEncodingInt24, 0.5f, 4194303},
        EncodeCase{SrcEncodingInt24, -3.5f / 8388607, -3},
        EncodeCase{SrcEncodingInt24, -kInf, -8388607},
        EncodeCase{SrcEncodingInt24, kNan, 8388606}));

TEST(DecodeSamples, IntegerScalesAndSignExtension) {
    // Little-endian samples: -32768, 32767 and -1.
    const UCHAR int16[] = {0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF};
    // Three bytes each: 8388607, -8388607 and -1.
    const UCHAR int24[] = {0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80, 0xFF, 0xFF, 0xFF};
    float out[3];
    DecodeSamples(SrcEncodingInt16, int16, 3, out);
    EXPECT_LT(out[0], -1.0f) << "-32768 decodes slightly below -1";
    EXPECT_FLOAT_EQ(out[0], -32768.0f / 32767.0f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    EXPECT_FLOAT_EQ(out[2], -1.0f / 32767.0f);
    DecodeSamples(SrcEncodingInt24, int24, 3, out);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], -8388607.0f / 8388607.0f);
    EXPECT_FLOAT_EQ(out[2], -1.0f / 8388607.0f);
}

// A NaN or infinity in the filter's history would spoil every sum that reaches it, so NaN becomes
// silence and infinities become the finite limit. Ordinary overload such as -2 lies below that
// limit and is kept.
TEST(DecodeSamples, FloatInputIsMadeSafe) {
    const float in[] = {0.25f, kNan, kInf, -kInf, 1e30f, -2.0f};
    float out[6];
    DecodeSamples(SrcEncodingFloat32, reinterpret_cast<const UCHAR*>(in), 6, out);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], kSrcFloatInputLimit);
    EXPECT_EQ(out[3], -kSrcFloatInputLimit);
    EXPECT_EQ(out[4], kSrcFloatInputLimit);
    EXPECT_EQ(out[5], -2.0f) << "values beyond full scale pass";
}

TEST(EncodeSamples, TakesEveryStrideSample) {
    const float staging[] = {0.5f, -0.5f, 0.25f, -0.25f};
    UCHAR out[8];
    // Starting one sample in with a stride of 2 picks the second channel out of interleaved pairs.
    // The stride counts samples, not bytes.
    EncodeSamples(SrcEncodingFloat32, staging + 1, 2, 2, out);
    float back[2];
    memcpy(back, out, 8);
    EXPECT_EQ(back[0], -0.5f);
    EXPECT_EQ(back[1], -0.25f);
}

} // namespace
