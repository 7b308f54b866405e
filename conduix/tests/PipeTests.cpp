// Pipes: sharing, closing, and every way an open can fail.
#include "support/ConduixFixture.h"

namespace {

TEST_F(ConduixTest, OpeningTwiceSharesThePipeAndTheLastCloseCleansUp) {
    InitWithFakeDevice();
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(api.OpenPipe(0, &first), 0);
    ASSERT_EQ(api.OpenPipe(0, &second), 2);
    EXPECT_EQ(first, second);
    EXPECT_EQ(FakeBackend().inits.load(), 1);
    EXPECT_EQ(FakeBackend().enables.load(), 1);
    uint32_t appId = 0;
    EXPECT_EQ(api.GetApplicationId(first, &appId), 0);
    EXPECT_EQ(appId, 40u);
    EXPECT_EQ(api.ClosePipe(first), 0);
    const MessageHeader start{12, IM_ASIO_START, 0};
    EXPECT_EQ(api.Message(first, &start, nullptr, 0, nullptr), 0) << "still open once";
    EXPECT_EQ(FakeBackend().cleanups.load(), 0);
    EXPECT_EQ(api.ClosePipe(first), 0);
    EXPECT_EQ(FakeBackend().cleanups.load(), 1);
    EXPECT_EQ(ports.loader.Loaded(), 0);
    EXPECT_EQ(api.Message(first, &start, nullptr, 0, nullptr), -103) << "a closed pipe";
    EXPECT_EQ(api.ClosePipe(first), -103);
}

TEST_F(ConduixTest, AnUnlistedIdOpensNothing) {
    InitWithFakeDevice();
    void* pipe = reinterpret_cast<void*>(1);
    EXPECT_EQ(api.OpenPipe(5, &pipe), -103);
    EXPECT_EQ(pipe, nullptr);
    uint32_t appId = 0;
    int unrelated = 0;
    EXPECT_EQ(api.GetApplicationId(&unrelated, &appId), -103);
}

struct OpenFailure {
    const char* name;
    void (*arrange)(TestPorts&);
    ConduixStatus status;
    int cleanups; // backend Cleanups the failed open makes
};

TEST_F(ConduixTest, AFailedOpenLeavesNothingLoadedOrInitialised) {
    const OpenFailure cases[] = {
        {"no library", [](TestPorts& p) { p.loader.Clear(); }, -103, 0},
        {"library lacks SurpriseRemoval",
         [](TestPorts& p) { p.loader.Add("Fake64.dll", FakeBackendApi(), "ConduixBackendSurpriseRemoval"); },
         -2, 0},
        {"library lacks Init",
         [](TestPorts& p) { p.loader.Add("Fake64.dll", FakeBackendApi(), "ConduixBackendInit"); }, -2, 0},
        {"Init fails", [](TestPorts&) { FakeBackend().initResult = -103; }, -103, 1},
        {"EnableCallbacks fails", [](TestPorts&) { FakeBackend().enableResult = -1; }, -1, 1},
    };
    for (const OpenFailure& c : cases) {
        SetUp();
        InitWithFakeDevice();
        c.arrange(ports);
        void* pipe = reinterpret_cast<void*>(1);
        EXPECT_EQ(api.OpenPipe(0, &pipe), c.status) << c.name;
        EXPECT_EQ(pipe, nullptr) << c.name;
        EXPECT_EQ(ports.loader.Loaded(), 0) << c.name;
        EXPECT_EQ(FakeBackend().live.load(), 0) << c.name;
        EXPECT_EQ(FakeBackend().cleanups.load(), c.cleanups) << c.name;
        EXPECT_EQ(api.Cleanup(), 0) << c.name;
    }
}

TEST_F(ConduixTest, WithoutAnApplicationIdCallbacksAreNotEnabled) {
    FakeBackend().appId = 0;
    InitWithFakeDevice();
    void* pipe = nullptr;
    ASSERT_EQ(api.OpenPipe(0, &pipe), 0);
    EXPECT_EQ(FakeBackend().enables.load(), 0);
    EXPECT_EQ(api.ClosePipe(pipe), 0);
}

TEST_F(ConduixTest, CleanupWithOpenPipesCleansEachBackendUpOnce) {
    ports.configuration.SetText(
        "{\"Devices\":[{\"ProductId\":41825,\"Backend\":\"Fake\"},{\"ProductId\":38470,"
        "\"Backend\":\"Fake\"}]}");
    ports.devices.devices = {FixtureDevice(), FixtureDevice(0x9646, u"\\\\?\\fixture#1")};
    ASSERT_EQ(api.Init(), 0);
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(api.OpenPipe(0, &a), 0);
    ASSERT_EQ(api.OpenPipe(0, &a), 2);
    ASSERT_EQ(api.OpenPipe(1, &b), 0);
    EXPECT_EQ(ports.loader.Loaded(), 2) << "one load per device";
    EXPECT_EQ(api.Cleanup(), 0);
    EXPECT_EQ(FakeBackend().cleanups.load(), 2);
    EXPECT_EQ(ports.loader.Loaded(), 0);
}

TEST_F(ConduixTest, ConnectCallbacksAreKeptByKey) {
    InitWithFakeDevice();
    int notAPipe = 0;
    auto callback = +[](void*, const void*) {};
    EXPECT_EQ(api.RegisterCallback(&notAPipe, callback, nullptr, 6, 1), 0);
    EXPECT_EQ(api.RegisterCallback(&notAPipe, callback, nullptr, 6, 1), 0);
    EXPECT_EQ(api.RegisterCallback(&notAPipe, nullptr, nullptr, 6, 1), 0);
    EXPECT_EQ(api.RegisterCallback(&notAPipe, nullptr, nullptr, 6, 2), 0) << "absent key";
    EXPECT_EQ(api.RegisterCallback(&notAPipe, callback, nullptr, 3, 0), -103) << "other ids need a pipe";
}

} // namespace
