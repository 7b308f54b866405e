/*
 * Checks fault injection by running one small start-and-unwind routine under different armed
 * faults. A clean run counts the call sites, and then each of them is made to fail in turn. The
 * armed state is global, so tests call Reset before arming, and the last pair checks that faults
 * left armed by one test are gone in the next.
 */
#include <gtest/gtest.h>

#include "kplat/Wdm.h"
#include "ksim/Faults.h"

namespace {

constexpr ULONG kTag = KPLAT_POOL_TAG('T', 'e', 's', 't');

// Three allocations; any failure unwinds the others.
bool StartSomething() {
    void* a = ExAllocatePool2(POOL_FLAG_NON_PAGED, 8, kTag);
    void* b = a ? ExAllocatePool2(POOL_FLAG_NON_PAGED, 8, kTag) : nullptr;
    // Each step runs only if the one before it worked, so a failure at the first site makes one
    // call and a clean run makes three.
    PMDL mdl = b ? IoAllocateMdl(b, 8, FALSE, FALSE, nullptr) : nullptr;
    bool ok = mdl != nullptr;
    if (mdl)
        IoFreeMdl(mdl);
    if (b)
        ExFreePoolWithTag(b, kTag);
    if (a)
        ExFreePoolWithTag(a, kTag);
    return ok;
}

TEST(Faults, WalkEveryFailurePoint) {
    ksim::SimFaults::Reset();
    ASSERT_TRUE(StartSomething());
    uint64_t sites = ksim::SimFaults::Calls();
    EXPECT_EQ(sites, 3u);
    EXPECT_EQ(ksim::SimFaults::Sites(),
              (std::vector<std::string>{"ExAllocatePool2", "ExAllocatePool2", "IoAllocateMdl"}));
    // FailNth counts from zero: 0 and 1 hit the two pool allocations, 2 hits the MDL.
    for (uint64_t i = 0; i < sites; ++i) {
        ksim::SimFaults::Reset();
        ksim::SimFaults::FailNth(i);
        EXPECT_FALSE(StartSomething()) << "failure point " << i;
        EXPECT_EQ(ksim::SimFaults::Injected(), 1u);
    }
    ksim::SimFaults::Reset();
}

TEST(Faults, FilterSelectsSites) {
    ksim::SimFaults::Reset();
    // The filter matches part of a name, so both pool calls succeed and only IoAllocateMdl fails.
    ksim::SimFaults::FailMatching("Mdl");
    EXPECT_FALSE(StartSomething());
    EXPECT_EQ(ksim::SimFaults::Calls("ExAllocate"), 2u);
    ksim::SimFaults::Reset();
    EXPECT_TRUE(StartSomething());
}

// Tells the second test that the first one ran; with a test filter or shuffling it may not have.
bool g_leftArmed = false;

TEST(FaultsBetweenTests, ArmedAndNotReset) {
    ksim::SimFaults::FailMatching("ExAllocatePool2");
    g_leftArmed = true;
    EXPECT_FALSE(StartSomething());
}

TEST(FaultsBetweenTests, EndWithTheTestThatArmedThem) {
    if (!g_leftArmed)
        GTEST_SKIP() << "needs the test before it";
    EXPECT_TRUE(StartSomething());
}

} // namespace
