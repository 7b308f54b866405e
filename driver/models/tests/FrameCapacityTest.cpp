// Frame counts of one quantum and the capacity of the channel buffers they go to.
#include <gtest/gtest.h>

#include "FrameCapacity.h"
#include "ModelRecord.h"
#include "PacketSizing.h"

namespace {

TEST(FrameCapacity, FramesThatFitABuffer) {
    EXPECT_EQ(FramesFitting(3552, 3), 1184u);
    EXPECT_EQ(FramesFitting(1176, 4), 294u);
    EXPECT_EQ(FramesFitting(1176, 3), 392u);
    EXPECT_EQ(FramesFitting(1176, 2), 588u);
    EXPECT_EQ(FramesFitting(1176, 0), 0u);
    EXPECT_EQ(BoundFrames(100, 1176, 4), 100u);
    EXPECT_EQ(BoundFrames(601, 1176, 4), 294u);
}

TEST(FrameCapacity, DeviceFramesOfTheLargestQuantum) {
    // Six packets of at most 200 bytes of 4-byte frames at full speed.
    EXPECT_EQ(MaxDeviceFramesPerQuantum(6, 200, 4), 300u);
    // 48 microframes of at most 64 bytes of 8-byte frames.
    EXPECT_EQ(MaxDeviceFramesPerQuantum(48, 64, 8), 384u);
    // A rest of a frame in the largest packet counts for nothing.
    EXPECT_EQ(MaxDeviceFramesPerQuantum(6, 802, 16), 300u);
    EXPECT_EQ(MaxDeviceFramesPerQuantum(6, 800, 0), 0u);
}

TEST(FrameCapacity, ClientFramesRoundUpAndKeepOneForThePhase) {
    EXPECT_EQ(MaxClientFrames(48, 48000, 48000), 49u);
    EXPECT_EQ(MaxClientFrames(48, 44100, 48000), 46u); // 44.1
    EXPECT_EQ(MaxClientFrames(300, 96000, 48000), 601u);
    EXPECT_EQ(MaxClientFrames(294, 88200, 48000), 542u); // 540.225
    EXPECT_EQ(MaxClientFrames(48, 44100, 0), 0u);
}

struct CapacityCase {
    USHORT id;
    bool highSpeed;
    ULONG clientRate;
    ULONG clientSampleBytes;
    bool fits; // the largest quantum's client frames fit the model's buffers unbounded
};

class LargestQuantum : public ::testing::TestWithParam<CapacityCase> {};

// Six packets per quantum of the largest accepted capture packet: the device side always
// fits; the client side of the C581 at 96 kHz does not and must be bounded.
TEST_P(LargestQuantum, FitsTheModelsBuffersOrIsBounded) {
    const CapacityCase& c = GetParam();
    const ModelRecord& r = *FindModelRecord(c.id);
    const ULONG largestIn =
        r.acceptedInLengths[2] != 0 ? r.acceptedInLengths[2] : r.acceptedInLengths[1];
    const ULONG packets = 6 * PacketsPerFrame(r, c.highSpeed, 1);
    const ULONG device = MaxDeviceFramesPerQuantum(packets, largestIn, InputFrameBytes(r));
    EXPECT_LE(device, FramesFitting(r.channelBufferBytes, r.bitDepth / 8));
    const ULONG client = MaxClientFrames(device, c.clientRate, 48000);
    EXPECT_EQ(client <= FramesFitting(r.channelBufferBytes, c.clientSampleBytes), c.fits)
        << client << " client frames";
    EXPECT_LE(BoundFrames(client, r.channelBufferBytes, c.clientSampleBytes) * c.clientSampleBytes,
              r.channelBufferBytes);
}

INSTANTIATE_TEST_SUITE_P(Models, LargestQuantum,
                         ::testing::Values(CapacityCase{0xA361, true, 96000, 4, true},
                                           CapacityCase{0x964E, true, 96000, 4, true},
                                           CapacityCase{0x9656, true, 96000, 4, true},
                                           CapacityCase{0x9646, true, 96000, 4, true},
                                           CapacityCase{0x9647, true, 96000, 4, true},
                                           CapacityCase{0xA368, false, 96000, 4, true},
                                           CapacityCase{0xC581, false, 48000, 4, false},
                                           CapacityCase{0xC581, false, 44100, 4, true},
                                           CapacityCase{0xC581, false, 96000, 3, false},
                                           CapacityCase{0xC581, false, 96000, 4, false}));

} // namespace
