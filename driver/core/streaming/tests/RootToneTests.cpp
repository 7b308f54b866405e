// The root's test tone: 3-byte little-endian samples of a sine at half scale.
#include <cmath>

#include "streaming/tests/support/StreamingFixture.h"

namespace {

using RootTone = StreamingTest;

// Values from 0x800000 up are negative in 24 bits: FF FF FF reads as 0xFFFFFF, and subtracting
// 0x1000000 gives -1.
int32_t Read24(const UCHAR* b) {
    int32_t v = b[0] | b[1] << 8 | b[2] << 16;
    return v >= 0x800000 ? v - 0x1000000 : v;
}

TEST_F(RootTone, IsASineAtHalfScaleWhosePhaseWraps) {
    ASSERT_TRUE(Start(simm::DeviceGroup::A368));
    double phase = 0;
    UCHAR sample[3];
    // At 80 Hz a cycle takes 600 samples, so the 48,000 samples cross the wrap about 80 times.
    const double step = 2 * M_PI * 80 / 48000.0;
    double expectedPhase = 0;
    for (int n = 0; n < 48000; ++n) {
        Model()->GenerateTestTone(sample, phase, 80);
        const double expected = std::sin(expectedPhase) * 0.5 * 0x7FFFFF;
        // One unit of tolerance allows for the sample's conversion to an integer.
        ASSERT_NEAR(Read24(sample), expected, 1.0) << "sample " << n;
        expectedPhase += step;
        if (expectedPhase > 2 * M_PI)
            expectedPhase -= 2 * M_PI;
        ASSERT_NEAR(phase, expectedPhase, 1e-9);
        ASSERT_LE(phase, 2 * M_PI);
    }
}

} // namespace
