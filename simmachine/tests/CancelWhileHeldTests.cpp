// A cancel that arrives while the driver holds a request (not cancelable) takes effect
// when the driver hands the request back to a queue.
#include "MachineFixture.h"

namespace {

struct HeldCase {
    const char* name;
    ULONG take;    // how the driver comes to hold the request
    ULONG giveBack; // how it returns it to a queue
};

class CancelWhileHeld : public MachineTest, public testing::WithParamInterface<HeldCase> {};

TEST_P(CancelWhileHeld, CompletesTheRequestCancelledInTheQueue) {
    auto handle = Open(host);
    std::shared_ptr<simm::PendingIo> pending;
    if (GetParam().take == testdriver::kIoctlTakeParked) {
        pending = handle->DeviceIoControlAsync(testdriver::kIoctlPark, {}, 0);
        ASSERT_EQ(handle->DeviceIoControl(testdriver::kIoctlTakeParked, {}, 0).status,
                  STATUS_SUCCESS);
    } else {
        pending = handle->DeviceIoControlAsync(testdriver::kIoctlHold, {}, 0);
    }
    pending->Cancel();
    EXPECT_FALSE(pending->Done()); // the driver holds it and did not make it cancelable
    EXPECT_EQ(handle->DeviceIoControl(GetParam().giveBack, {}, 0).status, STATUS_SUCCESS);
    ASSERT_TRUE(pending->Done());
    EXPECT_EQ(pending->Result().status, STATUS_CANCELLED);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, CancelWhileHeld,
    testing::Values(HeldCase{"ForwardedToAManualQueue", testdriver::kIoctlHold,
                             testdriver::kIoctlForwardHeld},
                    HeldCase{"RequeuedAfterRetrieval", testdriver::kIoctlTakeParked,
                             testdriver::kIoctlRequeueHeld}),
    [](const testing::TestParamInfo<HeldCase>& info) { return info.param.name; });

} // namespace
