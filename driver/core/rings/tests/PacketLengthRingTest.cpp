/*
 * Tests a byte ring that holds at most one byte less than its size, so a full ring and an empty
 * one differ in their indexes. The ring works on memory it allocates, on a caller's buffer, or on
 * a caller's buffer and control block; the tests use the last form when they need to see the
 * indexes. A write goes in whole or not at all, while a read hands out what is held, up to the
 * count asked for. The fixture's pool check covers what each ring allocates and frees.
 */
#include "rings/PacketLengthRing.h"

#include <gtest/gtest.h>
#include <ksim/Faults.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/PoolBalanceFixture.h"

namespace {

using PacketLengthRingTest = PoolBalanceTest;

// The upper half is never zero, so an item put together wrongly after a split at the end of the
// buffer compares unequal, and no item equals the 0 that ReadItem returns after a failed read.
uint64_t Item(uint64_t n) {
    return 0x1111111100000000ull | n;
}

// Returns the ring's own count, so a caller can tell a stored item (8) from a refused one (0).
uint32_t WriteItem(PacketLengthRing& ring, uint64_t value) {
    uint8_t bytes[8];
    std::memcpy(bytes, &value, 8);
    return ring.Write(8, bytes);
}

// The count is checked with EXPECT, so a short read is reported and the test goes on with the
// zeroed bytes.
uint64_t ReadItem(PacketLengthRing& ring) {
    uint8_t bytes[8] = {};
    EXPECT_EQ(ring.Read(8, bytes), 8u);
    uint64_t value;
    std::memcpy(&value, bytes, 8);
    return value;
}

// 65 bytes are chosen to hold exactly eight items (64 bytes) and to be no multiple of 8, so the
// ninth item has to split. After one read the read index is 8; the new item takes offset 64 and
// then 0 to 6, which leaves the write index at 7, one behind the read index: full again.
TEST_F(PacketLengthRingTest, HoldsSizeMinusOneBytesAndSplitsAcrossTheEnd) {
    PacketLengthRingControl control{};
    uint8_t buffer[65];
    PacketLengthRing ring;
    ASSERT_TRUE(ring.AttachBufferAndControl(&control, buffer, sizeof(buffer)));
    for (uint64_t i = 0; i < 8; ++i) {
        ASSERT_EQ(WriteItem(ring, Item(i)), 8u) << i;
    }
    EXPECT_TRUE(ring.IsFull());
    EXPECT_EQ(WriteItem(ring, Item(8)), 0u);
    EXPECT_EQ(control.writeIndex, 64u);

    EXPECT_EQ(ReadItem(ring), Item(0));
    ASSERT_EQ(WriteItem(ring, Item(8)), 8u);
    EXPECT_EQ(control.writeIndex, 7u); // 1 byte at the end, 7 from the start
    EXPECT_TRUE(ring.IsFull());
    for (uint64_t i = 1; i <= 8; ++i) {
        EXPECT_EQ(ReadItem(ring), Item(i));
    }
    EXPECT_TRUE(ring.IsEmpty());
}

TEST_F(PacketLengthRingTest, ReadReturnsWhatIsHeld) {
    PacketLengthRing ring;
    ASSERT_TRUE(ring.Allocate(65));
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(ring.Write(12, data.data()), 12u);
    std::vector<uint8_t> out(100, 0);
    EXPECT_EQ(ring.Read(100, out.data()), 12u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    EXPECT_EQ(out[12], 0);
    EXPECT_EQ(ring.Read(100, out.data()), 0u);
}

// A write that ends exactly at the end leaves the write index at size, not at 0. The next write
// must treat that 8 as offset 0, and a read from index 7 must take one byte there and go on at the
// start for the other three.
TEST_F(PacketLengthRingTest, AnIndexEqualToSizeMeansTheStart) {
    PacketLengthRingControl control{};
    uint8_t buffer[8];
    PacketLengthRing ring;
    ASSERT_TRUE(ring.AttachBufferAndControl(&control, buffer, sizeof(buffer)));
    const uint8_t a[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(ring.Write(7, a), 7u);
    uint8_t out[8];
    ASSERT_EQ(ring.Read(7, out), 7u);
    ASSERT_EQ(ring.Write(1, a), 1u); // up to the end exactly
    EXPECT_EQ(control.writeIndex, 8u);
    EXPECT_FALSE(ring.IsEmpty());
    ASSERT_EQ(ring.Write(3, a + 1), 3u); // starts again at 0
    EXPECT_EQ(control.writeIndex, 3u);
    ASSERT_EQ(ring.Read(4, out), 4u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>({1, 2, 3, 4}));
    EXPECT_TRUE(ring.IsEmpty());
    EXPECT_EQ(ring.BytesHeld(), 0u);
}

TEST_F(PacketLengthRingTest, ClearDropsWhatIsHeld) {
    PacketLengthRing ring;
    ASSERT_TRUE(ring.Allocate(28));
    const uint32_t lengths[] = {192, 196, 188};
    ASSERT_EQ(ring.Write(sizeof(lengths), reinterpret_cast<const uint8_t*>(lengths)),
              sizeof(lengths));
    ring.Clear();
    EXPECT_TRUE(ring.IsEmpty());
    uint8_t out[4];
    // Nothing may come out after Clear, even though 12 bytes were written before it.
    EXPECT_EQ(ring.Read(4, out), 0u);
    // 27 bytes fit: six 4-byte lengths, not seven.
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(ring.Write(4, reinterpret_cast<const uint8_t*>(lengths)), 4u) << i;
    }
    EXPECT_EQ(ring.Write(4, reinterpret_cast<const uint8_t*>(lengths)), 0u);
}

// The block is filled with values that do not fit a 16-byte buffer, to show that attaching takes
// nothing over from it: the size comes from the argument and both indexes start at 0.
TEST_F(PacketLengthRingTest, AttachingResetsTheCallersControlBlock) {
    PacketLengthRingControl control{999, 123, 456};
    uint8_t buffer[16];
    PacketLengthRing ring;
    ASSERT_TRUE(ring.AttachBufferAndControl(&control, buffer, sizeof(buffer)));
    EXPECT_EQ(control.size, 16u);
    EXPECT_EQ(control.readIndex, 0u);
    EXPECT_EQ(control.writeIndex, 0u);
    EXPECT_TRUE(ring.IsEmpty());
}

// Each call on the same ring has to release what the ring owned before and leave alone what the
// caller owns: the stack buffer and control block must never reach the pool.
TEST_F(PacketLengthRingTest, EveryKindOfAttachmentIsReleasedWithoutLeaks) {
    // The fixture checks the pool after each sequence.
    uint8_t buffer[32];
    PacketLengthRingControl control{};
    PacketLengthRing ring;
    ASSERT_TRUE(ring.Allocate(64));
    ASSERT_TRUE(ring.Allocate(32)); // replaces the first allocation
    ASSERT_TRUE(ring.AttachBuffer(buffer, sizeof(buffer)));
    ASSERT_TRUE(ring.AttachBuffer(buffer, sizeof(buffer))); // its own control block is freed
    ASSERT_TRUE(ring.AttachBufferAndControl(&control, buffer, sizeof(buffer)));
    ASSERT_TRUE(ring.Allocate(16));
    {
        // Leaves the release to the destructor, with no call to Free.
        PacketLengthRing scoped;
        ASSERT_TRUE(scoped.AttachBuffer(buffer, sizeof(buffer)));
    }
    ring.Free();
    EXPECT_FALSE(ring.IsValid());
}

// Without memory the ring is neither empty nor full, so a false IsEmpty does not promise data;
// IsValid is the call that tells the two cases apart. Clear and a second Free must also be
// harmless.
TEST_F(PacketLengthRingTest, AFreedRingAnswersWithoutTouchingFreedMemory) {
    PacketLengthRing ring;
    ASSERT_TRUE(ring.Allocate(16));
    const uint8_t data[] = {1, 2};
    ASSERT_EQ(ring.Write(2, data), 2u);
    ring.Free();
    uint8_t out[2];
    EXPECT_FALSE(ring.IsEmpty());
    EXPECT_FALSE(ring.IsFull());
    EXPECT_EQ(ring.Write(2, data), 0u);
    EXPECT_EQ(ring.Read(2, out), 0u);
    ring.Clear();
    ring.Free();
}

TEST_F(PacketLengthRingTest, FailedAllocationsLeaveItInvalidAndLeakNothing) {
    PacketLengthRing probe;
    ASSERT_TRUE(probe.Allocate(65));
    // The probe's successful Allocate gives the number of pool calls to fail in turn. With two of
    // them, n = 0 fails the first and n = 1 the second, where the first block has to be given
    // back.
    const uint64_t sites = ksim::SimFaults::Calls("ExAllocatePool2");
    ASSERT_EQ(sites, 2u);
    for (uint64_t n = 0; n < sites; ++n) {
        SCOPED_TRACE(n);
        PacketLengthRing ring;
        ksim::SimFaults::Reset();
        ksim::SimFaults::FailNth(n, "ExAllocatePool2");
        EXPECT_FALSE(ring.Allocate(65));
        EXPECT_FALSE(ring.IsValid());
        const uint8_t byte = 1;
        EXPECT_EQ(ring.Write(1, &byte), 0u);
    }
    uint8_t buffer[8];
    PacketLengthRing attached;
    ksim::SimFaults::Reset();
    // AttachBuffer needs the pool too, for the control block, although the data buffer is the
    // caller's.
    ksim::SimFaults::FailNth(0, "ExAllocatePool2");
    EXPECT_FALSE(attached.AttachBuffer(buffer, sizeof(buffer)));
    EXPECT_FALSE(attached.IsValid());
}

TEST_F(PacketLengthRingTest, BadArgumentsAreRefused) {
    uint8_t buffer[8];
    PacketLengthRingControl control{};
    PacketLengthRing ring;
    EXPECT_FALSE(ring.Allocate(0));
    EXPECT_FALSE(ring.AttachBuffer(nullptr, 8));
    EXPECT_FALSE(ring.AttachBuffer(buffer, 0));
    EXPECT_FALSE(ring.AttachBufferAndControl(nullptr, buffer, 8));
    EXPECT_FALSE(ring.AttachBufferAndControl(&control, nullptr, 8));
    EXPECT_FALSE(ring.AttachBufferAndControl(&control, buffer, 0));
    EXPECT_FALSE(ring.IsValid());

    uint8_t out[4];
    const uint8_t data[] = {9, 8, 7, 6};
    EXPECT_EQ(ring.Write(4, data), 0u); // never attached
    EXPECT_EQ(ring.Read(4, out), 0u);

    ASSERT_TRUE(ring.AttachBufferAndControl(&control, buffer, sizeof(buffer)));
    ASSERT_EQ(ring.Write(4, data), 4u);
    EXPECT_EQ(ring.Write(0, data), 0u);
    EXPECT_EQ(ring.Write(4, nullptr), 0u);
    EXPECT_EQ(ring.Write(4, data), 0u); // only 3 bytes free
    // Four bytes are held, and 4 + 0xFFFFFFFF wraps to 3 in 32 bits, so a check that simply added
    // the two would let this write through.
    EXPECT_EQ(ring.Write(0xFFFFFFFFu, data), 0u);
    EXPECT_EQ(ring.Read(0, out), 0u);
    EXPECT_EQ(ring.Read(4, nullptr), 0u);
    EXPECT_EQ(ring.BytesHeld(), 4u);
    EXPECT_EQ(ring.Read(4, out), 4u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(data, data + 4));
}

// The guard bytes directly follow the 8-byte buffer, so a copy that runs past its end changes the
// 0xA5 pattern.
TEST_F(PacketLengthRingTest, ACorruptedControlBlockCannotMoveDataOutOfTheBuffer) {
    struct Guarded {
        uint8_t buffer[8];
        uint8_t guard[8];
    } g;
    std::memset(&g, 0xA5, sizeof(g));
    PacketLengthRingControl control{};
    PacketLengthRing ring;
    ASSERT_TRUE(ring.AttachBufferAndControl(&control, g.buffer, sizeof(g.buffer)));
    control.size = 1000; // the ring keeps its own size
    control.readIndex = 0xFFFFFFF0u;
    control.writeIndex = 12345;
    const uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
    uint8_t out[16];
    // Runs until a write is accepted or a read finds nothing; each refused write is followed by a
    // read that drains the ring. Whatever the spoiled indexes say, no more than 7 bytes may be
    // reported or read afterwards.
    while (ring.Write(7, data) == 0u && ring.Read(16, out) > 0u) {
    }
    EXPECT_LE(ring.BytesHeld(), 7u);
    EXPECT_LE(ring.Read(16, out), 7u);
    for (uint8_t b : g.guard) {
        EXPECT_EQ(b, 0xA5);
    }
}

} // namespace
