/*
 * Tests the pool helpers through the simulated kernel's records of live blocks, allocator calls
 * and violations. Armed faults and call counts outlive a single test, so the tests that use them
 * call Reset first.
 */
#include <gtest/gtest.h>

#include "ksim/Faults.h"
#include "ksim/Pool.h"
#include "ksim/Verifier.h"
#include "primitives/KernelPool.h"

namespace {

TEST(KernelPool, TagIsKx52InMemoryOrder) {
    // Compares the bytes as they lie in memory, so the byte order of the integer constant matters.
    const char* text = reinterpret_cast<const char*>(&kKxPoolTag);
    EXPECT_EQ(std::string(text, 4), "Kx52");
}

TEST(KernelPool, AllocationIsZeroedAndTagged) {
    auto* p = static_cast<unsigned char*>(PoolAllocate(100));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(p[i], 0);
    bool found = false;
    for (const auto& block : ksim::SimPool::LiveBlocks())
        if (block.address == p) {
            found = true;
            EXPECT_EQ(block.tag, kKxPoolTag);
            EXPECT_EQ(block.size, 100u);
        }
    EXPECT_TRUE(found);
    PoolFree(p);
}

TEST(KernelPool, SizeZeroReturnsNullWithoutCallingThePool) {
    ksim::SimFaults::Reset();
    EXPECT_EQ(PoolAllocate(0), nullptr);
    EXPECT_EQ(ksim::SimFaults::Calls("ExAllocatePool2"), 0u);
}

TEST(KernelPool, FreeOfNullDoesNothing) {
    ksim::SimVerifierCapture capture;
    // Compared with a count taken beforehand, so blocks that are already live do not matter.
    size_t before = ksim::SimPool::LiveCount();
    PoolFree(nullptr);
    EXPECT_EQ(ksim::SimPool::LiveCount(), before);
    EXPECT_TRUE(capture.Violations().empty());
}

TEST(KernelPool, ExhaustedPoolGivesNull) {
    ksim::SimFaults::Reset();
    ksim::SimFaults::FailNth(0, "ExAllocatePool2");
    EXPECT_EQ(PoolAllocate(16), nullptr);
    // Only the first call was set to fail, so the same request now succeeds.
    void* p = PoolAllocate(16);
    EXPECT_NE(p, nullptr);
    PoolFree(p);
    ksim::SimFaults::Reset();
}

struct Pooled {
    KX_POOL_OBJECT
    int value = 7;
};

TEST(KernelPool, PoolObjectsComeFromThePool) {
    size_t before = ksim::SimPool::LiveCount();
    // The member value 7 shows that the constructor still runs on memory from the pool.
    Pooled* object = new Pooled;
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->value, 7);
    EXPECT_EQ(ksim::SimPool::LiveCount(), before + 1);
    delete object;
    EXPECT_EQ(ksim::SimPool::LiveCount(), before);
}

} // namespace
