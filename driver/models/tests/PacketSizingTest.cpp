// Packet timing and sizing of every model: packets per frame, transfers in flight, the
// default OUT packet, accepted IN lengths and OUT lengths that mirror recorded IN lengths.
#include <gtest/gtest.h>

#include "ModelRecord.h"
#include "PacketSizing.h"

namespace {

const ModelRecord& Model(USHORT id) {
    const ModelRecord* record = FindModelRecord(id);
    EXPECT_NE(record, nullptr);
    return *record;
}

struct FrameCase {
    USHORT id;
    bool highSpeed;
    UCHAR inInterval;
    ULONG packets;
};

class PacketsPerFrameCases : public ::testing::TestWithParam<FrameCase> {};

TEST_P(PacketsPerFrameCases, FollowSpeedIntervalAndModel) {
    const FrameCase& c = GetParam();
    EXPECT_EQ(PacketsPerFrame(Model(c.id), c.highSpeed, c.inInterval), c.packets);
}

INSTANTIATE_TEST_SUITE_P(
    Models, PacketsPerFrameCases,
    ::testing::Values(FrameCase{0xA361, true, 1, 8}, FrameCase{0xA361, false, 1, 1},
                      // An IN endpoint polled once a frame gets one packet a frame.
                      FrameCase{0xA361, true, 4, 1}, FrameCase{0x9646, true, 4, 1},
                      FrameCase{0x9647, true, 2, 4}, FrameCase{0x9646, true, 3, 2},
                      // Intervals the engine does not serve keep the microframe rule.
                      FrameCase{0x9646, true, 0, 8}, FrameCase{0x9646, true, 5, 8},
                      // The 964E and 9656 groups: one a frame at any interval.
                      FrameCase{0x964E, true, 4, 1}, FrameCase{0x964E, true, 1, 1},
                      FrameCase{0xA374, true, 1, 1}, FrameCase{0x9656, false, 4, 1},
                      FrameCase{0xA368, false, 1, 1}, FrameCase{0xC581, false, 1, 1}));

struct TransferCase {
    USHORT id;
    bool highSpeed;
    LONG packetsPerQuantum;
    ULONG transfers;
};

class TransferCases : public ::testing::TestWithParam<TransferCase> {};

TEST_P(TransferCases, FollowTheRootRuleUnlessFixed) {
    const TransferCase& c = GetParam();
    EXPECT_EQ(IdleTransfersInFlight(Model(c.id), c.highSpeed, c.packetsPerQuantum), c.transfers);
}

INSTANTIATE_TEST_SUITE_P(
    Models, TransferCases,
    ::testing::Values(TransferCase{0xA361, true, 1, 3}, TransferCase{0xA361, true, 2, 3},
                      TransferCase{0xA361, false, 1, 6}, TransferCase{0xA361, false, 2, 4},
                      TransferCase{0x9646, true, 6, 3}, TransferCase{0x9647, false, 1, 6},
                      TransferCase{0xA368, false, 1, 6}, TransferCase{0xC584, false, 3, 4},
                      // Always 4 for the 964E and 9656 groups.
                      TransferCase{0x964E, true, 1, 4}, TransferCase{0x964F, false, 1, 4},
                      TransferCase{0x9656, true, 6, 4}, TransferCase{0xA374, false, 1, 4}));

TEST(DefaultOutPacket, IsOneMillisecondAt48000HzOrOneMicroframeOfIt) {
    // Bytes per sample x 48 frames x output channels; an eighth at high speed, except for
    // the models that send one packet per frame.
    ULONG count = 0;
    const ModelRecord* records = ModelRecords(&count);
    for (ULONG k = 0; k < count; ++k) {
        const ModelRecord& r = records[k];
        const ULONG millisecond = r.busBytesPerSample * 48 * r.outputChannels;
        EXPECT_EQ(DefaultOutPacketLength(r, false), millisecond) << std::hex << r.productId;
        EXPECT_EQ(DefaultOutPacketLength(r, true),
                  r.onePacketPerFrame ? millisecond : millisecond / 8)
            << std::hex << r.productId;
    }
    EXPECT_EQ(DefaultOutPacketLength(Model(0xA361), true), 48u);
    EXPECT_EQ(DefaultOutPacketLength(Model(0x9646), true), 192u);
    EXPECT_EQ(DefaultOutPacketLength(Model(0x9651), true), 768u);
}

TEST(PacketLengthRing, HoldsTheInLengthsOfTheLargestQuantum) {
    // 4 bytes a length, one byte of the ring never used: 6 lengths at full speed, 48 at
    // high speed (one packet per frame: 6 also there).
    for (USHORT id : {0xA361, 0x9646, 0x9647, 0xA368, 0xC581}) {
        EXPECT_EQ((PacketLengthRingBytes(Model(id), false) - 1) / 4, 6u);
        EXPECT_EQ((PacketLengthRingBytes(Model(id), true) - 1) / 4, 48u);
    }
    for (USHORT id : {0x964E, 0x9656})
        EXPECT_EQ((PacketLengthRingBytes(Model(id), true) - 1) / 4, 6u);
}

struct LengthCase {
    USHORT id;
    ULONG length;
    bool accepted;
};

class InLengthCases : public ::testing::TestWithParam<LengthCase> {};

TEST_P(InLengthCases, AreFramesTimesChannelsTimesBytes) {
    const LengthCase& c = GetParam();
    EXPECT_EQ(IsAcceptedInLength(Model(c.id), c.length), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Models, InLengthCases,
    ::testing::Values(LengthCase{0xA361, 40, true}, LengthCase{0xA361, 48, true},
                      LengthCase{0xA361, 42, false}, LengthCase{0xA361, 56, false},
                      LengthCase{0xA361, 0, false}, LengthCase{0x964E, 752, true},
                      LengthCase{0x964E, 784, true}, LengthCase{0x964E, 800, false},
                      LengthCase{0xA374, 768, true}, LengthCase{0x9646, 224, true},
                      LengthCase{0x9646, 256, false}, LengthCase{0x9647, 80, true},
                      LengthCase{0x9647, 128, false}, LengthCase{0xA368, 188, true},
                      LengthCase{0xC581, 196, true}, LengthCase{0xC581, 200, false}));

struct OutCase {
    const char* what;
    ULONG recorded;
    ULONG outMaxPacket;
    ULONG frameBytes;
    ULONG defaultLength;
    ULONG length;
};

class OutLengthCases : public ::testing::TestWithParam<OutCase> {};

TEST_P(OutLengthCases, MirrorWholeFramesWithinTheEndpoint) {
    const OutCase& c = GetParam();
    EXPECT_EQ(OutPacketLength(c.recorded, c.outMaxPacket, c.frameBytes, c.defaultLength), c.length)
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutLengthCases,
    ::testing::Values(OutCase{"A361 microframe of 6 frames", 48, 64, 8, 48, 48},
                      OutCase{"A361 microframe of 5 frames", 40, 64, 8, 48, 40},
                      // A rest of a frame is not sent: later frames stay aligned.
                      OutCase{"42 bytes: 5 whole frames", 42, 64, 8, 48, 40},
                      OutCase{"no IN length: the default", 0, 64, 8, 48, 48},
                      OutCase{"less than a frame: the default", 4, 64, 8, 48, 48},
                      OutCase{"964E, 800 bytes fit the endpoint", 800, 800, 16, 768, 800},
                      OutCase{"beyond the endpoint: clamped", 1000, 800, 16, 768, 800},
                      OutCase{"clamped then whole frames", 204, 198, 4, 192, 196},
                      OutCase{"C581, 49 frames", 196, 200, 4, 192, 196},
                      OutCase{"C581, 49.5 frames", 198, 200, 4, 192, 196},
                      OutCase{"no endpoint size known", 1000, 0, 16, 768, 992},
                      OutCase{"a default beyond the endpoint", 0, 64, 8, 384, 64}));

} // namespace
