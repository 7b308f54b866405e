/*
 * Checks where a reported violation goes: to the innermost capture that lists its check, otherwise
 * on to the enclosing capture or, with none, to the handler. A capture built without a list takes
 * what reaches it.
 */
#include <gtest/gtest.h>

#include "ksim/Verifier.h"

namespace {

using ksim::SimCheck;
using ksim::SimVerifier;
using ksim::SimVerifierCapture;

TEST(VerifierCapture, NarrowCaptureLetsOtherChecksThrough) {
    SimVerifierCapture outer;
    {
        SimVerifierCapture narrow{SimCheck::PoolLeak};
        SimVerifier::Report(SimCheck::PoolLeak, "expected");
        SimVerifier::Report(SimCheck::RequestCompletedTwice, "unexpected");
        EXPECT_EQ(narrow.Violations().size(), 1u);
        EXPECT_TRUE(narrow.Fired(SimCheck::PoolLeak));
    }
    EXPECT_EQ(outer.Violations().size(), 1u);
    EXPECT_TRUE(outer.Fired(SimCheck::RequestCompletedTwice));
}

TEST(VerifierCapture, UncapturedCheckFailsTheTest) {
    std::vector<ksim::SimViolation> handled;
    // Collects what passes the capture, so the test can inspect it.
    SimVerifier::SetHandler([&](const ksim::SimViolation& v) { handled.push_back(v); });
    {
        SimVerifierCapture narrow{SimCheck::PoolLeak, SimCheck::ObjectLeak};
        SimVerifier::Report(SimCheck::ObjectLeak, "expected");
        SimVerifier::Report(SimCheck::DeletedHandle, "unexpected");
    }
    // Put back before the assertions, since the lambda refers to the local vector.
    SimVerifier::ResetHandler();
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].check, SimCheck::DeletedHandle);
}

} // namespace
