/*
 * Checks how KxBuffer allocates, grows, fails and copies. The grow mode and initial size are set
 * before Restart or the first Append, since they decide the capacities that follow; the fixed flag
 * is set after filling, to see what it holds back.
 */
#include "kxutil/KxBuffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(KxBuffer, DefaultsAndRestart) {
    KxBuffer buffer;
    EXPECT_FALSE(buffer.IsFixed());
    EXPECT_EQ(buffer.GrowMode(), 0u);
    EXPECT_EQ(buffer.InitialSize(), 256u);
    EXPECT_EQ(buffer.Data(), nullptr);
    ASSERT_TRUE(buffer.Restart());
    EXPECT_EQ(buffer.Capacity(), 256u);
    EXPECT_EQ(buffer.Length(), 0u);
    EXPECT_EQ(buffer.Data()[255], 0);
}

// Starting from 256 bytes, mode 0 doubles until the data fits, so 10000 bytes end at 16384. In
// mode 1 both 1500 and exactly 1024 bytes end at 2048. Modes 2 and 7 end at the exact length.
struct GrowCase {
    uint32_t mode;
    uint64_t total; // appended in 4096-byte chunks after Restart
    uint64_t capacity;
};

class KxBufferGrowth : public ::testing::TestWithParam<GrowCase> {};

TEST_P(KxBufferGrowth, CapacityFollowsGrowMode) {
    const GrowCase& c = GetParam();
    KxBuffer buffer;
    buffer.SetGrowMode(c.mode);
    ASSERT_TRUE(buffer.Restart());
    std::vector<uint8_t> chunk(4096, 0xAB);
    for (uint64_t done = 0; done < c.total;) {
        uint64_t n = std::min<uint64_t>(4096, c.total - done);
        ASSERT_TRUE(buffer.Append(chunk.data(), n));
        done += n;
    }
    EXPECT_EQ(buffer.Length(), c.total);
    EXPECT_EQ(buffer.Capacity(), c.capacity);
    // Growth must also leave the unused tail zeroed, not only the first allocation.
    for (uint64_t i = c.total; i < buffer.Capacity(); ++i) {
        ASSERT_EQ(buffer.Data()[i], 0) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KxBufferGrowth,
                         ::testing::Values(GrowCase{0, 10000, 16384}, GrowCase{0, 100, 256},
                                           GrowCase{1, 1500, 2048}, GrowCase{1, 1024, 2048},
                                           GrowCase{2, 1500, 1500}, GrowCase{7, 5000, 5000}));

// Doubling 0 would never get anywhere, so growth starts from 1 and goes through 2 to 4 to hold
// three bytes.
TEST(KxBuffer, ZeroInitialSizeDoublesFromOne) {
    KxBuffer buffer;
    buffer.SetInitialSize(0);
    ASSERT_TRUE(buffer.Restart());
    EXPECT_EQ(buffer.Capacity(), 0u);
    ASSERT_TRUE(buffer.Append("abc", 3));
    EXPECT_EQ(buffer.Capacity(), 4u);
}

// Restart on a fixed buffer reports success but leaves the contents in place.
TEST(KxBuffer, FixedBufferIsNotRestarted) {
    KxBuffer buffer;
    ASSERT_TRUE(buffer.Append("xyz", 3));
    buffer.SetFixed(true);
    ASSERT_TRUE(buffer.Restart());
    EXPECT_EQ(buffer.Length(), 3u);
}

// The length 4 plus UINT64_MAX wraps round to 3, which would seem to fit. The append must be
// refused before anything is copied, as the source has only two bytes.
TEST(KxBuffer, TooLargeAppendFailsAndKeepsContents) {
    KxBuffer buffer;
    ASSERT_TRUE(buffer.Append("keep", 4));
    EXPECT_FALSE(buffer.Append("x", UINT64_MAX));
    EXPECT_EQ(buffer.Length(), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.Data()), 4), "keep");
}

// The grow mode, initial size and capacity carry over to the copy, but the fixed flag does not.
TEST(KxBuffer, CopyIsDeepAndNotFixed) {
    KxBuffer buffer;
    buffer.SetGrowMode(1);
    buffer.SetInitialSize(64);
    ASSERT_TRUE(buffer.Append("data", 4));
    buffer.SetFixed(true);
    KxBuffer copy(buffer);
    EXPECT_FALSE(copy.IsFixed());
    EXPECT_EQ(copy.GrowMode(), 1u);
    EXPECT_EQ(copy.InitialSize(), 64u);
    EXPECT_EQ(copy.Capacity(), buffer.Capacity());
    EXPECT_EQ(copy.Length(), 4u);
    EXPECT_NE(copy.Data(), buffer.Data());
    copy.Data()[0] = 'D';
    EXPECT_EQ(buffer.Data()[0], 'd');
}

} // namespace
