// Each device open or request of an open fails in turn: a clear status, and
// nothing is left after Cleanup.
#include <gtest/gtest.h>

#include "support/BackendMachineFixture.h"

namespace {

TEST_F(BackendMachineTest, EachStepOfAnOpenFailingInTurnLeavesNothing) {
    // Init opens two handles; GetAppId, the capability read and the callback
    // requests follow. Count the calls of a clean open first.
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(api.Cleanup(&descriptor), 0);
    const uint32_t steps = io->Calls();
    ASSERT_GE(steps, 5u);
    for (uint32_t step = 1; step <= steps; ++step) {
        const uint32_t base = io->Calls();
        io->FailCall(base + step, 31);
        const ConduixStatus status = Open();
        EXPECT_LE(status, 0) << "step " << step;
        EXPECT_EQ(api.Cleanup(&descriptor), 0) << "step " << step;
        EXPECT_EQ(io->OpenHandles(), 0u) << "step " << step;
        EXPECT_EQ(Model()->AppContexts().Count(false), 0u) << "step " << step;
    }
    io->FailCall(0);
}

TEST_F(BackendMachineTest, NotEnoughMemoryForAMessageIsMinusTwo) {
    ASSERT_EQ(Open(), 0);
    io->RefuseCode(KX_IOCTL_MESSAGE, 8);
    const MessageHeader start{12, IM_ASIO_START, 0};
    EXPECT_EQ(api.Message(&descriptor, &start, nullptr, 0, nullptr), -2);
    io->RefuseCode(KX_IOCTL_MESSAGE, 31);
    EXPECT_EQ(api.Message(&descriptor, &start, nullptr, 0, nullptr), -1);
    io->RefuseCode(0, 0);
}

} // namespace
