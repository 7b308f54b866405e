/*
 * Checks the simulated pool: zeroed memory, leak detection against a baseline, frees that must be
 * reported, and paged allocation at too high an IRQL. Each misuse runs under a SimVerifierCapture,
 * and the block is still released properly by the end of the test.
 */
#include <gtest/gtest.h>

#include "kplat/Wdm.h"
#include "ksim/Pool.h"
#include "ksim/Verifier.h"

namespace {

constexpr ULONG kTag = KPLAT_POOL_TAG('T', 'e', 's', 't');

TEST(Pool, LargeBlocksAreZeroed) {
    auto* p = static_cast<unsigned char*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, 0x1B04000, kTag));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[0x1B04000 - 1], 0);
    ExFreePoolWithTag(p, kTag);
}

TEST(Pool, LeakCheckReportsBlocksNewerThanTheBaseline) {
    // Blocks that already exist are not this test's leaks; only those above this count are
    // reported.
    size_t baseline = ksim::SimPool::AllocationCount();
    void* p = ExAllocatePool2(POOL_FLAG_NON_PAGED, 32, kTag);
    {
        ksim::SimVerifierCapture capture;
        EXPECT_FALSE(ksim::SimPool::CheckNoLeaks("unload", baseline));
        EXPECT_EQ(capture.Count(ksim::SimCheck::PoolLeak), 1u);
    }
    ExFreePoolWithTag(p, kTag);
    EXPECT_TRUE(ksim::SimPool::CheckNoLeaks("unload", baseline));
}

// One wrong way to free a block. freeTag is used only when freeTwice is false.
struct BadFreeCase {
    const char* name;
    bool freeTwice;
    ULONG freeTag;
};

class PoolBadFree : public testing::TestWithParam<BadFreeCase> {};

TEST_P(PoolBadFree, IsReported) {
    void* p = ExAllocatePool2(POOL_FLAG_NON_PAGED, 8, kTag);
    ksim::SimVerifierCapture capture;
    if (GetParam().freeTwice) {
        // Tag 0 skips the tag check, so the first free is valid and only the second is reported.
        ExFreePoolWithTag(p, 0);
        ExFreePoolWithTag(p, 0);
    } else {
        ExFreePoolWithTag(p, GetParam().freeTag);
        // The free with the wrong tag left the block allocated. This one releases it, and a total
        // of one report shows that it was accepted.
        ExFreePoolWithTag(p, kTag);
    }
    EXPECT_EQ(capture.Count(ksim::SimCheck::BadPoolFree), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PoolBadFree,
                         testing::Values(BadFreeCase{"DoubleFree", true, 0},
                                         BadFreeCase{"WrongTag", false,
                                                     KPLAT_POOL_TAG('N', 'o', 'p', 'e')}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Pool, PagedAllocationAtDispatchIsReported) {
    ksim::SimVerifierCapture capture;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    void* p = ExAllocatePool2(POOL_FLAG_PAGED, 8, kTag);
    // Lowered before the free, because paged pool may not be freed at DISPATCH_LEVEL either.
    KeLowerIrql(old);
    ExFreePoolWithTag(p, kTag);
    EXPECT_TRUE(capture.Fired(ksim::SimCheck::PassiveOnlyAtDispatch));
}

} // namespace
