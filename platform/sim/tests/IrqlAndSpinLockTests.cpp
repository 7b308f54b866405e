/*
 * Checks the simulated IRQL and spin lock rules, both correct use and the misuse the verifier must
 * report. The IRQL belongs to the running thread, so each test puts it back to PASSIVE_LEVEL
 * before it ends. A SimVerifierCapture collects reports while it is in scope; the last test shows
 * where they go without one.
 */
#include <gtest/gtest.h>

#include "kplat/Wdm.h"
#include "ksim/Verifier.h"

namespace {

using ksim::SimCheck;

TEST(Irql, ThreadsStartAtPassiveAndRaiseLower) {
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeLowerIrql(old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(Irql, RaisingToALowerLevelIsReported) {
    ksim::SimVerifierCapture capture;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KIRQL ignored;
    KeRaiseIrql(PASSIVE_LEVEL, &ignored);
    EXPECT_TRUE(capture.Fired(SimCheck::IrqlMisuse));
    // Names the level outright, since the value saved by the misused raise is not one to return
    // to.
    KeLowerIrql(PASSIVE_LEVEL);
}

TEST(Irql, PassiveOnlyRoutineAtDispatchIsReported) {
    ksim::SimVerifierCapture capture;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    PAGED_CODE();
    KeLowerIrql(old);
    EXPECT_EQ(capture.Count(SimCheck::PassiveOnlyAtDispatch), 1u);
}

TEST(SpinLockApi, ReacquireIsReportedAndDoesNotHang) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    ksim::SimVerifierCapture capture;
    KIRQL first = KeAcquireSpinLockRaiseToDpc(&lock);
    // A real spin lock would hang here, waiting for its own thread. The old IRQL is now
    // DISPATCH_LEVEL because the first acquire raised it.
    KIRQL second = KeAcquireSpinLockRaiseToDpc(&lock);
    EXPECT_EQ(first, PASSIVE_LEVEL);
    EXPECT_EQ(second, DISPATCH_LEVEL);
    EXPECT_TRUE(capture.Fired(SimCheck::SpinLockReacquired));
    // Restores the IRQL saved by the first acquire; the second value would leave the thread at
    // DISPATCH_LEVEL.
    KeReleaseSpinLock(&lock, first);
}

TEST(SpinLockApi, ReleaseOfUnheldLockIsReported) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    ksim::SimVerifierCapture capture;
    KeReleaseSpinLock(&lock, PASSIVE_LEVEL);
    EXPECT_TRUE(capture.Fired(SimCheck::SpinLockNotHeld));
}

TEST(SpinLockApi, AtDpcLevelVariantNeedsDispatch) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    {
        ksim::SimVerifierCapture capture;
        KeAcquireSpinLockAtDpcLevel(&lock);
        KeReleaseSpinLockFromDpcLevel(&lock);
        EXPECT_TRUE(capture.Fired(SimCheck::IrqlMisuse));
    }
    // The correct order, outside the capture: this variant does not raise the IRQL itself, so the
    // caller does.
    KIRQL old = KeRaiseIrqlToDpcLevel();
    KeAcquireSpinLockAtDpcLevel(&lock);
    KeReleaseSpinLockFromDpcLevel(&lock);
    KeLowerIrql(old);
}

TEST(Verifier, UncapturedViolationGoesToTheHandler) {
    std::vector<ksim::SimViolation> seen;
    ksim::SimVerifier::SetHandler([&](const ksim::SimViolation& v) { seen.push_back(v); });
    ksim::SimVerifier::Report(SimCheck::Unsupported, "example");
    // The handler refers to a local vector, so it is removed before the assertion that may leave
    // the test early.
    ksim::SimVerifier::ResetHandler();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "example");
}

} // namespace
