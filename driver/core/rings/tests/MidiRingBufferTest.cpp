/*
 * Exercises MidiRingBuffer as a byte stream and as a queue of 4-byte packets. Beside the bytes
 * returned, the tests follow StatusCount, which has to match what is still in the ring after
 * writes, partial reads, resets and drops. Small rings of 4 to 16 bytes bring the one-byte-free
 * rule and the wrap of the indexes within a few calls.
 */
#include "rings/MidiRingBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernel/PoolBalanceFixture.h"

namespace {

using MidiRingBufferTest = PoolBalanceTest;

// Opens the protected lock to the test, so that it can call Reset as a lock holder.
class LockableMidiRing : public MidiRingBuffer {
  public:
    void Lock() { _lock.Acquire(); }
    void Unlock() { _lock.Release(); }
};

TEST_F(MidiRingBufferTest, CountsTheStatusBytesItHolds) {
    MidiRingBuffer ring;
    ASSERT_TRUE(ring.Create(1024));
    const uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0xF7};
    ASSERT_EQ(ring.Write(4, sysex), 4u);
    // 0xF0 and 0xF7 are at or above 0x80, while 0x7E and 0x7F are below; reading the first two
    // bytes then removes just one status byte.
    EXPECT_EQ(ring.StatusCount(), 2);
    uint8_t out[4] = {};
    ASSERT_EQ(ring.Read(2, out), 2u);
    EXPECT_EQ(out[0], 0xF0);
    EXPECT_EQ(out[1], 0x7E);
    EXPECT_EQ(ring.StatusCount(), 1);
    ASSERT_EQ(ring.Read(2, out), 2u);
    EXPECT_EQ(ring.StatusCount(), 0);
}

TEST_F(MidiRingBufferTest, ReadAndPeekTakeAsManyAsAreHeld) {
    MidiRingBuffer ring;
    ASSERT_TRUE(ring.Create(16));
    const uint8_t packet[] = {0x09, 0x90, 0x3C, 0x7F};
    ASSERT_EQ(ring.Write(4, packet), 4u);
    uint8_t out[8] = {};
    // Asks for 8 with 4 held: this ring gives what it has, where the base RingBuffer would return
    // 0.
    EXPECT_EQ(ring.Peek(8, out), 4u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(packet, packet + 4));
    EXPECT_EQ(ring.BytesAvailable(), 4u);
    EXPECT_EQ(ring.Read(8, out), 4u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(packet, packet + 4));
    EXPECT_EQ(ring.Read(8, out), 0u);
    EXPECT_EQ(ring.StatusCount(), 0);
}

TEST_F(MidiRingBufferTest, WriteFollowsTheOneByteFreeRuleAndKeepsCountsAcrossTheEnd) {
    MidiRingBuffer ring;
    ASSERT_TRUE(ring.Create(16));
    const uint8_t packet[] = {0x0B, 0xB0, 0x07, 0x64}; // one status byte each
    uint32_t written = 0;
    while (ring.Write(4, packet) == 4u) {
        ++written;
    }
    EXPECT_EQ(written, 3u); // 12 held: a fourth packet would fill the ring
    EXPECT_EQ(ring.StatusCount(), 3);
    uint8_t out[4];
    // Each round moves both indexes by 4, so 10 rounds move them 40 bytes, two and a half times
    // round the ring of 16. Packets start at multiples of 4, so none is split across the end.
    for (int round = 0; round < 10; ++round) { // read one, write one: indexes go round
        ASSERT_EQ(ring.Read(4, out), 4u);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(packet, packet + 4));
        ASSERT_EQ(ring.Write(4, packet), 4u);
        EXPECT_EQ(ring.StatusCount(), 3);
    }
}

TEST_F(MidiRingBufferTest, ResetClearsTheStatusCount) {
    MidiRingBuffer ring;
    ASSERT_TRUE(ring.Create(64));
    const uint8_t bytes[] = {0x90, 0x80, 0xF8};
    ASSERT_EQ(ring.Write(3, bytes), 3u);
    ring.Reset(false);
    EXPECT_EQ(ring.StatusCount(), 0);
    EXPECT_EQ(ring.BytesAvailable(), 0u);
    // Writes one status byte after the reset; a count left over from before would show as 4
    // instead of 1.
    ASSERT_EQ(ring.Write(1, bytes), 1u);
    EXPECT_EQ(ring.StatusCount(), 1);
}

TEST_F(MidiRingBufferTest, LockHolderResetsWithoutReacquiring) {
    LockableMidiRing ring;
    ASSERT_TRUE(ring.Create(64));
    const uint8_t bytes[] = {0x90, 0x40};
    ASSERT_EQ(ring.Write(2, bytes), 2u);
    ring.Lock();
    ring.Reset(true);
    ring.Unlock();
    EXPECT_EQ(ring.StatusCount(), 0);
    EXPECT_EQ(ring.BytesAvailable(), 0u);
    // Shows that Reset(true) left the lock to its holder and that the one Unlock restored the
    // IRQL.
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(MidiRingBufferTest, BadArgumentsMoveNothing) {
    uint8_t byte = 0x90;
    MidiRingBuffer uncreated;
    EXPECT_EQ(uncreated.Write(1, &byte), 0u);
    EXPECT_EQ(uncreated.Read(1, &byte), 0u);
    EXPECT_EQ(uncreated.Peek(1, &byte), 0u);
    EXPECT_EQ(uncreated.StatusCount(), 0);
    uncreated.Reset(false);

    MidiRingBuffer ring;
    ASSERT_TRUE(ring.Create(8));
    // One status byte is held from here on, so a refused call that still moved something would
    // change the counts checked at the end.
    ASSERT_EQ(ring.Write(1, &byte), 1u);
    EXPECT_EQ(ring.Write(0, &byte), 0u);
    EXPECT_EQ(ring.Write(1, nullptr), 0u);
    EXPECT_EQ(ring.Write(7, &byte), 0u); // 7 bytes need 8 free; 7 are
    EXPECT_EQ(ring.Read(0, &byte), 0u);
    EXPECT_EQ(ring.Read(1, nullptr), 0u);
    EXPECT_EQ(ring.Peek(1, nullptr), 0u);
    EXPECT_EQ(ring.BytesAvailable(), 1u);
    EXPECT_EQ(ring.StatusCount(), 1);
}

TEST_F(MidiRingBufferTest, FullRingDropsItsOldestWholePacketsAndCountsThem) {
    MidiRingBuffer ring;
    ASSERT_TRUE(ring.Create(16)); // room for 3 packets
    for (uint8_t note = 0; note < 3; ++note) {
        const uint8_t packet[] = {0x09, 0x90, note, 0x7F};
        ASSERT_EQ(ring.WritePacket(packet), 0u);
    }
    const uint8_t newest[] = {0x08, 0x80, 0x33, 0x00};
    // With 12 bytes held, 4 are free and a packet needs 5, so the packet with note 0 goes to make
    // room.
    EXPECT_EQ(ring.WritePacket(newest), 1u);
    EXPECT_EQ(ring.DroppedPackets(), 1u);
    // One status byte left with the dropped packet and one came with the new: 3 - 1 + 1 = 3.
    EXPECT_EQ(ring.StatusCount(), 3);

    std::vector<std::vector<uint8_t>> taken;
    uint8_t packet[4];
    while (ring.ReadPacket(packet)) {
        taken.emplace_back(packet, packet + 4);
    }
    const std::vector<std::vector<uint8_t>> expected = {
        {0x09, 0x90, 1, 0x7F}, {0x09, 0x90, 2, 0x7F}, {0x08, 0x80, 0x33, 0x00}};
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(ring.StatusCount(), 0);
    ring.Reset(false);
    // Reset clears the content and the status count, but the drop total runs on.
    EXPECT_EQ(ring.DroppedPackets(), 1u);
}

TEST_F(MidiRingBufferTest, ReadPacketTakesOnlyAWholePacket) {
    MidiRingBuffer ring;
    ASSERT_TRUE(ring.Create(16));
    const uint8_t three[] = {0x09, 0x90, 0x40};
    // Three bytes written through the byte call leave an incomplete packet, which ReadPacket must
    // refuse without consuming it.
    ASSERT_EQ(ring.Write(3, three), 3u);
    uint8_t packet[4] = {};
    EXPECT_FALSE(ring.ReadPacket(packet));
    EXPECT_EQ(ring.BytesAvailable(), 3u);
    EXPECT_FALSE(ring.ReadPacket(nullptr));
}

TEST_F(MidiRingBufferTest, RingTooSmallForAPacketDropsTheNewOne) {
    MidiRingBuffer ring;
    ASSERT_TRUE(ring.Create(4));
    const uint8_t packet[] = {0x0F, 0xF8, 0x00, 0x00};
    // Even an empty ring of 4 cannot keep a byte free beside a packet; the 1 returned stands for
    // the new packet itself.
    EXPECT_EQ(ring.WritePacket(packet), 1u);
    EXPECT_EQ(ring.BytesAvailable(), 0u);
    EXPECT_EQ(ring.DroppedPackets(), 1u);

    MidiRingBuffer uncreated;
    // An uncreated ring returns before it counts anything, so 0 here does not mean that the packet
    // was stored.
    EXPECT_EQ(uncreated.WritePacket(packet), 0u);
    EXPECT_EQ(uncreated.DroppedPackets(), 0u);
}

} // namespace
