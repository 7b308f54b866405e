// Pipes and exports used from several threads at once.
#include "support/ConduixFixture.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Widens the window in which other openers meet a load under way.
void SlowInit() {
    for (int i = 0; i < 2000; ++i) {
        std::this_thread::yield();
    }
}

TEST_F(ConduixTest, ConcurrentOpensShareOneSlowOpen) {
    FakeBackend().onInit = SlowInit;
    InitWithFakeDevice();
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::vector<ConduixStatus> results(kThreads);
    std::vector<void*> pipes(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] { results[i] = api.OpenPipe(0, &pipes[i]); });
    }
    for (auto& t : threads) {
        t.join();
    }
    int fresh = 0;
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_TRUE(results[i] == 0 || results[i] == 2) << results[i];
        fresh += results[i] == 0;
        EXPECT_EQ(pipes[i], pipes[0]);
    }
    EXPECT_EQ(fresh, 1);
    EXPECT_EQ(FakeBackend().inits.load(), 1);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(api.ClosePipe(pipes[i]), 0);
    }
    EXPECT_EQ(FakeBackend().cleanups.load(), 1);
}

TEST_F(ConduixTest, ConcurrentOpensOfAFailingBackendHoldNothing) {
    FakeBackend().onInit = SlowInit;
    FakeBackend().initResult = -1;
    InitWithFakeDevice();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            void* pipe = reinterpret_cast<void*>(1);
            if (api.OpenPipe(0, &pipe) == -1 && pipe == nullptr) {
                ++failures;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 8);
    EXPECT_EQ(FakeBackend().live.load(), 0);
    EXPECT_EQ(ports.loader.Loaded(), 0);
}

// Messages race a close, or the last cleanup: each answers, one backend
// Cleanup runs.
void MessagesDuring(ConduixTest* test, const ConduixApi& api, bool cleanup) {
    void* pipe = nullptr;
    ASSERT_EQ(api.OpenPipe(0, &pipe), 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int i = 0; i < 3; ++i) {
        senders.emplace_back([&] {
            const MessageHeader start{12, IM_ASIO_START, 0};
            while (!stop.load()) {
                const ConduixStatus status = api.Message(pipe, &start, nullptr, 0, nullptr);
                EXPECT_TRUE(status == 0 || status == -103 || status == -1) << status;
            }
        });
    }
    while (FakeBackend().messages.load() < 50) {
        std::this_thread::yield();
    }
    EXPECT_EQ(cleanup ? api.Cleanup() : api.ClosePipe(pipe), 0);
    stop = true;
    for (auto& t : senders) {
        t.join();
    }
    EXPECT_EQ(FakeBackend().cleanups.load(), 1);
    (void)test;
}

TEST_F(ConduixTest, MessagesWhileAnotherThreadClosesThePipe) {
    InitWithFakeDevice();
    MessagesDuring(this, api, false);
}

TEST_F(ConduixTest, MessagesWhileAnotherThreadCleansUp) {
    InitWithFakeDevice();
    MessagesDuring(this, api, true);
}

} // namespace
