// Callbacks delivered while other threads register, remove and close.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/BackendMachineFixture.h"

namespace {

void KX_CONDUIX_CALL Ignore(void*, const void*) {}

TEST_F(BackendMachineTest, CallbacksRaceRegistrationChangesAndClose) {
    ASSERT_EQ(Open(), 0);
    CallbackSink sink;
    ASSERT_EQ(api.RegisterCallback(&descriptor, &CallbackSink::Receive, &sink, IM_ASIO_CALLBACK, 0),
              0);
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        while (!stop.load()) {
            // Key 1 never matches id 3: the pair is added and removed while the
            // walk runs over the list.
            // Once the close has unlinked the object, both answer -1.
            const ConduixStatus added =
                api.RegisterCallback(&descriptor, &Ignore, nullptr, IM_ASIO_CALLBACK, 1);
            const ConduixStatus removed =
                api.RegisterCallback(&descriptor, nullptr, nullptr, IM_ASIO_CALLBACK, 1);
            EXPECT_TRUE(added == 0 || added == -1) << added;
            EXPECT_TRUE(removed == 0 || removed == -1) << removed;
        }
    });
    const AsioCallbackMessage notice = MakeAsioCallbackMessage(AsioCallbackCode::LatenciesChanged);
    for (size_t delivered = 1; delivered <= 20; ++delivered) {
        ASSERT_TRUE(WaitUntilParked());
        ASSERT_EQ(Simulate(&notice, sizeof notice), 0);
        ASSERT_TRUE(sink.WaitFor(delivered));
    }
    ASSERT_TRUE(WaitUntilParked());
    ASSERT_EQ(Simulate(&notice, sizeof notice), 0);
    EXPECT_EQ(api.Cleanup(&descriptor), 0) << "closing while a callback may run";
    stop = true;
    changer.join();
}

} // namespace
