// How an application context ends with its handle, and opens under allocation failures.
#include <ksim/Clock.h>
#include <ksim/Faults.h>
#include <ksim/Threads.h>

#include "appcontext/AppContext.h"
#include "device/tests/support/CoreDeviceFixture.h"

namespace {

TEST_F(CoreDeviceTest, ClosingAnApplicationEndsItsThreadBeforeTheCloseReturns) {
    ASSERT_TRUE(StartDevice());
    const size_t before = ksim::SimThreads::RunningSystemThreads();
    auto application = OpenApplication(host);
    EXPECT_EQ(ksim::SimThreads::RunningSystemThreads(), before + 1);
    application->Close();
    EXPECT_EQ(ksim::SimThreads::RunningSystemThreads(), before);
    EXPECT_EQ(Model()->AppContexts().Count(false), 0u);
}

TEST_F(CoreDeviceTest, ClosingTheAsioOwnerEndsItsOwnership) {
    ASSERT_TRUE(StartDevice());
    auto owner = OpenApplication(host);
    auto bystander = OpenApplication(other);
    Model()->AppContexts().FindById(AppId(*owner), false)->SetAsioOwner(true);
    bystander->Close();
    EXPECT_EQ(Model()->ownershipsReleased.load(), 0);
    owner->Close();
    EXPECT_EQ(Model()->ownershipsReleased.load(), 1);
}

// Fails the n-th pool allocation of an open; the open still succeeds, and the handle either
// has a working context or none at all.
class OpenUnderAllocationFailure : public CoreDeviceTest,
                                   public ::testing::WithParamInterface<int> {};

TEST_P(OpenUnderAllocationFailure, GivesAWorkingContextOrNone) {
    ASSERT_TRUE(StartDevice());
    ksim::SimFaults::Reset();
    ksim::SimFaults::FailNth(static_cast<uint64_t>(GetParam()), "ExAllocatePool2");
    auto application = OpenApplication(host);
    ksim::SimFaults::Reset();
    ASSERT_TRUE(application);
    auto callback = OpenCallback(host);
    const uint32_t id = AppId(*application);
    if (id == 0) {
        EXPECT_EQ(Model()->AppContexts().Count(false), 0u);
        return;
    }
    AppContext* context = Model()->AppContexts().FindById(id, false);
    ASSERT_NE(context, nullptr);
    simm::IoResult first = callback->DeviceIoControl(KX_IOCTL_CALLBACK, MakeIdInput(id), 48);
    EXPECT_EQ(first.status, STATUS_INVALID_DEVICE_REQUEST);
    auto parked = SendCallback(*callback, id);
    if (context->Status() == 0) {
        EXPECT_FALSE(parked->Done());
    } else {
        ASSERT_TRUE(parked->Done());
        EXPECT_EQ(parked->Result().status, STATUS_INVALID_DEVICE_REQUEST);
    }
}

INSTANTIATE_TEST_SUITE_P(EachAllocation, OpenUnderAllocationFailure, ::testing::Range(0, 8));

// A thread that cannot be waited for still keeps its context alive until it has ended.
TEST_F(CoreDeviceTest, AContextWhoseThreadCannotBeWaitedForOutlivesItsThread) {
    ASSERT_TRUE(StartDevice());
    const size_t before = ksim::SimThreads::RunningSystemThreads();
    ksim::SimFaults::Reset();
    ksim::SimFaults::FailNth(0, "ObReferenceObjectByHandle");
    auto application = OpenApplication(host);
    ksim::SimFaults::Reset();
    ASSERT_TRUE(application);
    const uint32_t id = AppId(*application);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(Model()->AppContexts().FindById(id, false)->Status(), -1);
    auto callback = OpenCallback(host);
    EXPECT_EQ(callback->DeviceIoControl(KX_IOCTL_CALLBACK, MakeIdInput(id), 48).status,
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(callback->DeviceIoControl(KX_IOCTL_CALLBACK, MakeIdInput(id), 48).status,
              STATUS_INVALID_DEVICE_REQUEST);
    application->Close();
    ksim::SimClock::WaitForIdle();
    EXPECT_EQ(ksim::SimThreads::RunningSystemThreads(), before);
}

} // namespace
