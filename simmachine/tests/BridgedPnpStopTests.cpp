// A PnP stop and restart sent to the top of the stack reach the framework device as the
// framework delivers them: the queues stop, D0 exit, release hardware; then prepare
// hardware, D0 entry, the queues resume. Requests in flight stay with the driver or wait.
#include "BridgedStackFixture.h"

namespace {

using testdriver::Events;

class BridgedPnpStop : public BridgedStackTest {
protected:
    // The driver keeps the first request of code kIoctlHold from the default queue.
    std::shared_ptr<ksim::SimIrp> Hold(ksim::SimWdmFile& file) {
        testdriver::TestOptions().onDeviceControl = [this](WDFQUEUE, WDFREQUEST r, ULONG code) {
            if (code != testdriver::kIoctlHold)
                return false;
            ++presentations;
            if (held) {
                WdfRequestComplete(r, STATUS_SUCCESS);
                return true;
            }
            held = r;
            return true;
        };
        return file.DeviceIoControlAsync(testdriver::kIoctlHold, {}, 0);
    }
    NTSTATUS Stop() {
        NTSTATUS status = stack.QueryStop();
        return NT_SUCCESS(status) ? stack.Stop() : status;
    }

    WDFREQUEST held = nullptr;
    int presentations = 0;
};

TEST_F(BridgedPnpStop, StopAndRestartRunTheFrameworksSequence) {
    auto file = Open();
    ASSERT_NE(file, nullptr);
    auto kept = Hold(*file);
    ULONG flags = 0;
    testdriver::TestOptions().onIoStop = [&](WDFQUEUE, WDFREQUEST r, ULONG f) {
        flags = f;
        WdfRequestStopAcknowledge(r, FALSE);
    };
    testdriver::ClearEvents();
    ASSERT_EQ(Stop(), STATUS_SUCCESS);
    EXPECT_EQ(Events(), (std::vector<std::string>{"stop for suspend", "d0exit", "release"}));
    EXPECT_EQ(flags, static_cast<ULONG>(WdfRequestStopActionSuspend));
    EXPECT_FALSE(kept->Done()) << "an acknowledged request stays with the driver";

    // A request arriving while stopped waits in the power-managed queue.
    auto later = file->DeviceIoControlAsync(testdriver::kIoctlHold, {}, 0);
    EXPECT_FALSE(later->Done());
    EXPECT_EQ(presentations, 1);

    ASSERT_EQ(stack.Start(), STATUS_SUCCESS);
    EXPECT_EQ(Events(), (std::vector<std::string>{"stop for suspend", "d0exit", "release",
                                                  "prepare", "d0entry", "resume"}));
    ASSERT_TRUE(later->Wait());
    EXPECT_EQ(later->Result().status, STATUS_SUCCESS);
    EXPECT_EQ(presentations, 2);
    WdfRequestComplete(held, STATUS_SUCCESS);
    ASSERT_TRUE(kept->Wait());
    EXPECT_EQ(kept->Result().status, STATUS_SUCCESS);
    file->Close();
}

TEST_F(BridgedPnpStop, ARequestRequeuedAtTheStopIsPresentedAgainAfterTheRestart) {
    auto file = Open();
    ASSERT_NE(file, nullptr);
    auto kept = Hold(*file);
    testdriver::TestOptions().onIoStop = [this](WDFQUEUE, WDFREQUEST r, ULONG) {
        held = nullptr;
        WdfRequestStopAcknowledge(r, TRUE);
    };
    ASSERT_EQ(Stop(), STATUS_SUCCESS);
    EXPECT_EQ(presentations, 1);
    ASSERT_EQ(stack.Start(), STATUS_SUCCESS);
    EXPECT_EQ(presentations, 2);
    ASSERT_NE(held, nullptr);
    WdfRequestComplete(held, STATUS_SUCCESS);
    ASSERT_TRUE(kept->Wait());
    EXPECT_EQ(kept->Result().status, STATUS_SUCCESS);
    file->Close();
}

TEST_F(BridgedPnpStop, RemovalOfAStoppedDeviceEndsWhatItHolds) {
    auto file = Open();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(Stop(), STATUS_SUCCESS);
    auto waiting = file->DeviceIoControlAsync(testdriver::kIoctlHold, {}, 0);
    EXPECT_FALSE(waiting->Done());
    testdriver::ClearEvents();
    ASSERT_EQ(stack.Remove(), STATUS_SUCCESS);
    ASSERT_TRUE(waiting->Wait());
    EXPECT_EQ(waiting->Result().status, STATUS_CANCELLED);
    for (const std::string& e : Events()) {
        EXPECT_NE(e, "d0exit") << "no second D0 exit";
        EXPECT_NE(e, "release") << "no second release";
    }
}

} // namespace
