/*
 * Tests a locked byte ring whose size must be a power of two and whose writes, reads and peeks
 * move the whole count or nothing. FreeSpace reports the size less what is held, yet a write must
 * leave one byte free, so it has to ask for less than FreeSpace. FreeSpace and Reset take a flag
 * that says whether the caller already holds the ring's lock. Create works once per ring, but may
 * be repeated after a failure.
 */
#include "rings/RingBuffer.h"

#include <gtest/gtest.h>
#include <ksim/Faults.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "kernel/PoolBalanceFixture.h"

namespace {

// Values wrap after 255, so with first = 0 the byte at index 256 is 0 again.
std::vector<uint8_t> Sequence(size_t count, uint8_t first = 0) {
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Exposes the ring's lock, for the operations a lock holder may call.
class LockableRing : public RingBuffer {
  public:
    void Lock() { _lock.Acquire(); }
    void Unlock() { _lock.Release(); }
};

using RingBufferTest = PoolBalanceTest;

struct CreateCase {
    uint32_t size;
    bool created;
};

// Joins the pool check with the parameter, so refused sizes are checked for leaks as well.
class RingBufferCreate : public PoolBalanceTest,
                         public ::testing::WithParamInterface<CreateCase> {};

TEST_P(RingBufferCreate, AcceptsOnlyPowersOfTwo) {
    RingBuffer ring;
    EXPECT_EQ(ring.Create(GetParam().size), GetParam().created);
    EXPECT_EQ(ring.IsCreated(), GetParam().created);
    if (GetParam().created) {
        EXPECT_EQ(ring.Size(), GetParam().size);
        EXPECT_EQ(ring.FreeSpace(false), GetParam().size);
        EXPECT_EQ(ring.BytesAvailable(), 0u);
    } else {
        EXPECT_EQ(ring.FreeSpace(false), 0u);
    }
}

// 1 counts as a power of two. 0 is a case of its own, because the usual test n & (n - 1) gives 0
// for it too. 0x80000001 has the top bit set and one more, so looking at the highest bit alone
// would not refuse it.
INSTANTIATE_TEST_SUITE_P(Sizes, RingBufferCreate,
                         ::testing::Values(CreateCase{1024, true}, CreateCase{1, true},
                                           CreateCase{2, true}, CreateCase{2048, true},
                                           CreateCase{0, false}, CreateCase{1000, false},
                                           CreateCase{3, false}, CreateCase{0x80000001u, false},
                                           CreateCase{0xFFFFFFFFu, false}));

TEST_F(RingBufferTest, SecondCreateFailsAndKeepsTheData) {
    RingBuffer ring;
    ASSERT_TRUE(ring.Create(64));
    const auto data = Sequence(10);
    ASSERT_EQ(ring.Write(10, data.data()), 10u);
    // Refused for the same size as well as another one: replacing the buffer would lose the ten
    // bytes already written.
    EXPECT_FALSE(ring.Create(64));
    EXPECT_FALSE(ring.Create(128));
    EXPECT_EQ(ring.Size(), 64u);
    std::vector<uint8_t> out(10);
    EXPECT_EQ(ring.Read(10, out.data()), 10u);
    EXPECT_EQ(out, data);
}

TEST_F(RingBufferTest, FailedAllocationLeavesItUncreatedAndRetryable) {
    // Walk every allocation Create makes (the lock, then the buffer).
    RingBuffer probe;
    ASSERT_TRUE(probe.Create(256));
    const uint64_t sites = ksim::SimFaults::Calls("ExAllocatePool2");
    ASSERT_GE(sites, 1u);
    // Fails one allocation per round, so every partly built state is visited. The same ring must
    // then accept a second Create, which shows that the failed one left nothing behind that makes
    // the ring look created.
    for (uint64_t n = 0; n < sites; ++n) {
        SCOPED_TRACE(n);
        RingBuffer ring;
        ksim::SimFaults::Reset();
        ksim::SimFaults::FailNth(n, "ExAllocatePool2");
        EXPECT_FALSE(ring.Create(256));
        EXPECT_FALSE(ring.IsCreated());
        uint8_t byte = 1;
        EXPECT_EQ(ring.Write(1, &byte), 0u);
        ksim::SimFaults::Reset();
        EXPECT_TRUE(ring.Create(256));
        EXPECT_EQ(ring.Write(1, &byte), 1u);
    }
}

TEST_F(RingBufferTest, AWriteAlwaysLeavesOneByteFree) {
    RingBuffer ring;
    ASSERT_TRUE(ring.Create(1024));
    const auto data = Sequence(1023);
    EXPECT_EQ(ring.Write(1023, data.data()), 1023u);
    EXPECT_EQ(ring.FreeSpace(false), 1u);
    const uint8_t one = 7;
    // One byte is free and one is asked for, but taking it would make the ring completely full, so
    // the write is refused.
    EXPECT_EQ(ring.Write(1, &one), 0u);
    EXPECT_EQ(ring.BytesAvailable(), 1023u);
    std::vector<uint8_t> out(1023);
    EXPECT_EQ(ring.Read(1023, out.data()), 1023u);
    EXPECT_EQ(out, data);
}

TEST_F(RingBufferTest, WritesAndReadsWrapAcrossTheEnd) {
    RingBuffer ring;
    ASSERT_TRUE(ring.Create(16));
    std::vector<uint8_t> out(16);
    uint8_t next = 0;
    // Chunk sizes chosen so that writes and reads start at every offset.
    for (uint32_t round = 0; round < 40; ++round) {
        // Gives 1, 8, 15, 7, 14 and so on, never more than 15, the most a 16-byte ring takes. Each
        // round starts with an empty ring, so every write must succeed.
        const uint32_t n = 1 + (round * 7) % 15;
        const auto data = Sequence(n, next);
        // Values run on from round to round, so bytes left over from the round before do not pass
        // for new ones.
        next = static_cast<uint8_t>(next + n);
        ASSERT_EQ(ring.Write(n, data.data()), n) << round;
        std::vector<uint8_t> peeked(n);
        // The peek comes before the read and must not move the read position, or the read would
        // find nothing.
        ASSERT_EQ(ring.Peek(n, peeked.data()), n);
        EXPECT_EQ(peeked, data);
        ASSERT_EQ(ring.Read(n, out.data()), n);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin())) << round;
        EXPECT_EQ(ring.BytesAvailable(), 0u);
    }
}

TEST_F(RingBufferTest, ReadAndPeekAreAllOrNothing) {
    RingBuffer ring;
    ASSERT_TRUE(ring.Create(32));
    const auto data = Sequence(5, 100);
    ASSERT_EQ(ring.Write(5, data.data()), 5u);
    // The 0xEE filling shows whether a refused call copied the five bytes that are there before it
    // gave up.
    std::vector<uint8_t> out(8, 0xEE);
    EXPECT_EQ(ring.Read(6, out.data()), 0u);
    EXPECT_EQ(ring.Peek(6, out.data()), 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(8, 0xEE));
    EXPECT_EQ(ring.BytesAvailable(), 5u);
    EXPECT_EQ(ring.Peek(5, out.data()), 5u);
    EXPECT_EQ(ring.BytesAvailable(), 5u);
    EXPECT_EQ(ring.Read(5, out.data()), 5u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    EXPECT_EQ(ring.BytesAvailable(), 0u);
}

TEST_F(RingBufferTest, BadArgumentsMoveNothing) {
    uint8_t byte = 1;
    RingBuffer uncreated;
    EXPECT_EQ(uncreated.Write(1, &byte), 0u);
    EXPECT_EQ(uncreated.Read(1, &byte), 0u);
    EXPECT_EQ(uncreated.Peek(1, &byte), 0u);
    EXPECT_EQ(uncreated.FreeSpace(false), 0u);
    EXPECT_EQ(uncreated.BytesAvailable(), 0u);
    uncreated.Reset(false);

    RingBuffer ring;
    ASSERT_TRUE(ring.Create(8));
    const auto data = Sequence(3, 1);
    ASSERT_EQ(ring.Write(3, data.data()), 3u);
    EXPECT_EQ(ring.Write(0, data.data()), 0u);
    EXPECT_EQ(ring.Write(2, nullptr), 0u);
    EXPECT_EQ(ring.Read(0, &byte), 0u);
    EXPECT_EQ(ring.Read(1, nullptr), 0u);
    EXPECT_EQ(ring.Peek(0, &byte), 0u);
    EXPECT_EQ(ring.Peek(1, nullptr), 0u);
    EXPECT_EQ(ring.Write(0xFFFFFFFFu, data.data()), 0u);
    // The destination is a single byte, so the count has to be refused before anything is copied.
    EXPECT_EQ(ring.Read(0xFFFFFFFFu, &byte), 0u);
    EXPECT_EQ(ring.BytesAvailable(), 3u);
    std::vector<uint8_t> out(3);
    EXPECT_EQ(ring.Read(3, out.data()), 3u);
    EXPECT_EQ(out, data);
}

TEST_F(RingBufferTest, ResetEmptiesTheRing) {
    RingBuffer ring;
    ASSERT_TRUE(ring.Create(8));
    const auto data = Sequence(7);
    ASSERT_EQ(ring.Write(5, data.data()), 5u);
    // 5 + 3 would fill all eight bytes. The same ring takes seven after Reset, so the refusal came
    // from what was held.
    EXPECT_EQ(ring.Write(3, data.data()), 0u);
    ring.Reset(false);
    EXPECT_EQ(ring.BytesAvailable(), 0u);
    EXPECT_EQ(ring.FreeSpace(false), 8u);
    EXPECT_EQ(ring.Write(7, data.data()), 7u);
    std::vector<uint8_t> out(7);
    EXPECT_EQ(ring.Read(7, out.data()), 7u);
    EXPECT_EQ(out, data);
}

// A spin lock cannot be taken twice by its holder: passing false between Lock and Unlock would
// hang. BytesAvailable has no such flag and is called only after Unlock.
TEST_F(RingBufferTest, LockHolderUsesFreeSpaceAndResetWithoutReacquiring) {
    LockableRing ring;
    ASSERT_TRUE(ring.Create(16));
    const auto data = Sequence(4);
    ASSERT_EQ(ring.Write(4, data.data()), 4u);
    ring.Lock();
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    EXPECT_EQ(ring.FreeSpace(true), 12u);
    ring.Reset(true);
    EXPECT_EQ(ring.FreeSpace(true), 16u);
    ring.Unlock();
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(ring.BytesAvailable(), 0u);
}

TEST_F(RingBufferTest, EveryOperationReturnsToTheCallersIrql) {
    RingBuffer ring;
    ASSERT_TRUE(ring.Create(16));
    uint8_t bytes[4] = {1, 2, 3, 4};
    ring.Write(4, bytes);
    ring.Peek(4, bytes);
    ring.Read(4, bytes);
    // The ring is empty by now, so this goes through the refusing path, which must release the
    // lock too. One check at the end covers all the calls, because a level left raised by one is
    // what the next would restore.
    ring.Read(4, bytes); // refused
    ring.FreeSpace(false);
    ring.Reset(false);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

} // namespace
