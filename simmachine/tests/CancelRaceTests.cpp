// A cancel racing the driver's own completion of a cancelable request ends it once.
#include <atomic>
#include <thread>

#include "MachineFixture.h"
#include "ksim/Threads.h"

namespace {

// Round r makes the canceller yield r * 4 times before it cancels, from 0 in the first round to
// 796 in the last.
constexpr int kRounds = 200;

TEST_F(MachineTest, CancelRacingCompletionEndsTheRequestOnce) {
    auto handle = Open(host);
    int cancelled = 0, completed = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto pending = handle->DeviceIoControlAsync(testdriver::kIoctlParkCancelable, {}, 0);
        ASSERT_FALSE(pending->Done());
        // Both sides start together.
        std::atomic<int> ready{0};
        // A barrier for the two workers: each adds one and spins until the count is 2. The counter
        // is declared inside the round, so it starts from zero again each time.
        auto together = [&ready] {
            ready.fetch_add(1);
            while (ready.load() < 2)
                std::this_thread::yield();
        };
        NTSTATUS driverSide = STATUS_PENDING;
        {
            // The inner block ends the workers' lifetimes before driverSide and the result are
            // read below.
            ksim::SimWorker canceller([&] {
                together();
                for (int i = 0; i < round * 4; ++i) // sweeps the cancel across the completion
                    std::this_thread::yield();
                pending->Cancel();
            });
            ksim::SimWorker completer([&] {
                together();
                driverSide =
                    handle->DeviceIoControl(testdriver::kIoctlCompleteCancelable, {}, 0).status;
            });
        }
        ASSERT_TRUE(pending->Done()) << "round " << round;
        NTSTATUS status = pending->Result().status;
        // The two sides must agree on the winner. If the cancel won, the driver's own ioctl finds
        // nothing left to complete and reports STATUS_NO_MORE_ENTRIES; otherwise both the parked
        // request and that ioctl succeed.
        if (status == STATUS_CANCELLED) {
            EXPECT_EQ(driverSide, STATUS_NO_MORE_ENTRIES) << "round " << round;
            ++cancelled;
        } else {
            EXPECT_EQ(status, STATUS_SUCCESS) << "round " << round;
            EXPECT_EQ(driverSide, STATUS_SUCCESS) << "round " << round;
            ++completed;
        }
    }
    EXPECT_EQ(cancelled + completed, kRounds);
}

} // namespace
