// A user-mode mapping raises when it fails; the driver guards it with KPLAT_TRY.
#include <gtest/gtest.h>

#include "kplat/Wdm.h"
#include "ksim/Faults.h"
#include "ksim/Process.h"
#include "ksim/Verifier.h"

namespace {

constexpr ULONG kTag = KPLAT_POOL_TAG('T', 'e', 's', 't');
constexpr ULONG kSize = 0x20000;

// Gives each test a non-paged buffer described by an MDL, and a process to map it into.
class GuardedMapping : public testing::Test {
protected:
    void SetUp() override {
        kernel = ExAllocatePool2(POOL_FLAG_NON_PAGED, kSize, kTag);
        mdl = IoAllocateMdl(kernel, kSize, FALSE, FALSE, nullptr);
        // The MDL describes no pages until this call, so it has to come before any mapping.
        MmBuildMdlForNonPagedPool(mdl);
    }
    void TearDown() override {
        // The MDL describes the pool block, so it goes first.
        IoFreeMdl(mdl);
        ExFreePoolWithTag(kernel, kTag);
    }
    // Enters the host process for the one call, since a user-mode mapping lands in the current
    // process. There is deliberately no guard around it.
    PVOID MapUnguarded() {
        ksim::SimProcessScope scope(host);
        return MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE,
                                            NormalPagePriority);
    }
    // Has to enter the same process again, because the address means something only there.
    void Unmap(PVOID user) {
        ksim::SimProcessScope scope(host);
        MmUnmapLockedPages(user, mdl);
    }

    ksim::SimProcess host{"host"};
    PVOID kernel = nullptr;
    PMDL mdl = nullptr;
};

TEST_F(GuardedMapping, AFailedMappingRaisesIntoTheGuardWithItsStatus) {
    ksim::SimFaults::FailMatching("MmMapLockedPagesSpecifyCache");
    ksim::SimProcessScope scope(host);
    // Starts as a non-null dummy, so that the null seen at the end can only come from the except
    // block.
    PVOID user = reinterpret_cast<PVOID>(1);
    bool reachedTheEnd = false;
    NTSTATUS fault = STATUS_SUCCESS;
    KPLAT_TRY {
        user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE,
                                            NormalPagePriority);
        reachedTheEnd = true;
    }
    // The guard stores the raised status in fault before the block runs; without a raise, fault
    // keeps STATUS_SUCCESS.
    KPLAT_EXCEPT(fault) {
        user = nullptr;
    }
    EXPECT_FALSE(reachedTheEnd);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(fault, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(host.MappingCount(), 0u);
}

TEST_F(GuardedMapping, AMappingOutsideAGuardIsReportedEvenWhenItWorks) {
    ksim::SimVerifierCapture capture;
    PVOID user = MapUnguarded();
    ASSERT_NE(user, nullptr);
    Unmap(user);
    // The report is about the missing guard, not about a failure: this mapping succeeded.
    EXPECT_TRUE(capture.Fired(ksim::SimCheck::UnguardedUserMapping));
}

TEST_F(GuardedMapping, AnUnguardedFailureReturnsNullInsteadOfCrashing) {
    // With no guard to raise into, the simulation reports the call and returns null, so the test
    // process survives.
    ksim::SimFaults::FailMatching("MmMapLockedPagesSpecifyCache");
    ksim::SimVerifierCapture capture;
    EXPECT_EQ(MapUnguarded(), nullptr);
    EXPECT_TRUE(capture.Fired(ksim::SimCheck::UnguardedUserMapping));
}

TEST_F(GuardedMapping, ARaiseInsideTheExceptBlockGoesToTheOuterGuard) {
    NTSTATUS outer = STATUS_SUCCESS, inner = STATUS_SUCCESS;
    KPLAT_TRY {
        KPLAT_TRY {
            ExRaiseStatus(STATUS_ACCESS_VIOLATION);
        }
        KPLAT_EXCEPT(inner) {
            // The inner guard is already finished when its except block runs, so this raise skips
            // it and lands in outer. inner keeps the first status.
            ExRaiseStatus(STATUS_INVALID_PARAMETER);
        }
    }
    KPLAT_EXCEPT(outer) {
    }
    EXPECT_EQ(inner, STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(outer, STATUS_INVALID_PARAMETER);
}

} // namespace
