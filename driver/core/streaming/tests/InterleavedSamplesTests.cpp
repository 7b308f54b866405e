// Interleaved transfer samples to and from per-channel buffers: containers, null channels,
// failed and out-of-range packets, the capacity bound and the zeroed tail of a render.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "streaming/InterleavedSamples.h"

namespace {

struct Transfer {
    Transfer(ULONG packets, ULONG packetSize)
        : urb(GET_ISO_URB_SIZE(packets)), data(packets * packetSize) {
        record.urb = reinterpret_cast<PURB>(urb.data());
        record.buffer = data.data();
        record.bufferBytes = static_cast<ULONG>(data.size());
        record.packetSize = packetSize;
        auto& u = record.urb->UrbIsochronousTransfer;
        u.NumberOfPackets = packets;
        for (ULONG i = 0; i < packets; ++i)
            u.IsoPacket[i] = {i * packetSize, packetSize, USBD_STATUS_SUCCESS};
    }
    USBD_ISO_PACKET_DESCRIPTOR& Packet(ULONG i) { return record.urb->UrbIsochronousTransfer.IsoPacket[i]; }

    std::vector<uint8_t> urb, data;
    TransferRecord record = {};
};

// Two channels, 24 bits in 4 bytes: frame f of channel c carries byte 10 * f + c + 1 in each
// of its three sample bytes, and 0xEE in its lowest (ignored) byte.
void FillFrames(Transfer& t) {
    for (size_t at = 0; at + 8 <= t.data.size(); at += 8)
        for (int c = 0; c < 2; ++c) {
            const uint8_t v = static_cast<uint8_t>(10 * (at / 8) + c + 1);
            const uint8_t sample[4] = {0xEE, v, v, v};
            std::memcpy(t.data.data() + at + 4 * c, sample, 4);
        }
}

TEST(InterleavedSamples, ANullChannelIsSkippedButKeepsItsPlaceInTheFrame) {
    Transfer t(1, 24);
    FillFrames(t);
    std::vector<uint8_t> right(9, 0);
    ChannelBufferSet set;
    set.frameCapacity = 3;
    set.inputs[1] = right.data();
    UnpackInterleaved(t.record, &set, 2, 3, 4);
    EXPECT_EQ(set.frameCount, 3u);
    EXPECT_EQ(right, (std::vector<uint8_t>{2, 2, 2, 12, 12, 12, 22, 22, 22}));
}

TEST(InterleavedSamples, FailedAndOutOfRangePacketsCarryNothingAndTheCapacityBounds) {
    Transfer t(4, 16);
    FillFrames(t);
    t.Packet(1).Status = USBD_STATUS_CRC;
    t.Packet(2).Offset = 60; // runs past the buffer
    t.Packet(3).Length = 12; // a frame and a half
    std::vector<uint8_t> left(3 * 8, 0), right(3 * 8, 0);
    ChannelBufferSet set;
    set.frameCapacity = 8;
    set.inputs[0] = left.data();
    set.inputs[1] = right.data();
    UnpackInterleaved(t.record, &set, 2, 3, 4);
    // Packet 0: frames 0 and 1; packet 3: frame 6 only.
    ASSERT_EQ(set.frameCount, 3u);
    EXPECT_EQ(left[0], 1);
    EXPECT_EQ(left[3], 11);
    EXPECT_EQ(left[6], 61);
    set.frameCount = 0;
    set.frameCapacity = 1;
    UnpackInterleaved(t.record, &set, 2, 3, 4);
    EXPECT_EQ(set.frameCount, 1u);
}

TEST(InterleavedSamples, PackZeroesNullChannelsAndEverythingBehindThePackedFrames) {
    Transfer t(2, 16);
    std::memset(t.data.data(), 0xAA, t.data.size());
    std::vector<uint8_t> left{1, 2, 3, 4, 5, 6};
    ChannelBufferSet set;
    set.frameCapacity = 2;
    set.outputs[0] = left.data();
    EXPECT_EQ(PackInterleaved(t.record, &set, 2, 2, 3, 4), 16u);
    const std::vector<uint8_t> want{0, 1, 2, 3, 0, 0, 0, 0, 0, 4, 5, 6, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(t.data.begin(), t.data.begin() + 16), want);
    for (size_t i = 16; i < t.data.size(); ++i)
        ASSERT_EQ(t.data[i], 0) << i;
    // More frames than the buffer holds: what fits.
    set.frameCapacity = 100;
    std::vector<uint8_t> big(300, 7);
    set.outputs[0] = big.data();
    EXPECT_EQ(PackInterleaved(t.record, &set, 100, 2, 3, 4), 32u);
    // Nothing to pack: all silence.
    EXPECT_EQ(PackInterleaved(t.record, nullptr, 0, 0, 0, 0), 0u);
    for (uint8_t byte : t.data)
        ASSERT_EQ(byte, 0);
}

} // namespace
