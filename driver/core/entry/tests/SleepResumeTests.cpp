// A system sleep and resume, then a removal, with applications open and callback requests
// parked: nothing stalls the power-down, every application hears the terminate message,
// and every parked request is completed exactly once.
#include <kx/KxCallbackMessages.h>

#include "device/tests/support/CoreDeviceFixture.h"

namespace {

// Upper bound for a sleep on the simulated clock; a power-down that takes this long has waited for
// a timeout.
constexpr int64_t kExpiry = 5 * ksim::kSimTicksPerSecond;

// One process's handles, its application id and the requests it has sent. Members are destroyed in
// reverse order, so the pending requests are released first, then the callback handle, then the
// application handle.
struct App {
    std::unique_ptr<simm::Handle> application;
    std::unique_ptr<simm::Handle> callback;
    uint32_t id = 0;
    std::vector<std::shared_ptr<ksim::PendingIo>> parked;
};

// Starts every test with two processes, each with three callback requests parked, so that effects
// can be checked per application.
class SleepResume : public CoreDeviceTest {
protected:
    void SetUp() override {
        CoreDeviceTest::SetUp();
        ASSERT_TRUE(StartDevice());
        for (ksim::SimProcess* process : {&host, &other}) {
            App app;
            app.application = OpenApplication(*process);
            app.callback = OpenCallback(*process);
            app.id = AppId(*app.application);
            // The start signal goes out before the first callback request, with the id that ties
            // the callback handle to its application.
            SendStartSignal(*app.callback, app.id);
            for (int i = 0; i < 3; ++i)
                app.parked.push_back(SendCallback(*app.callback, app.id));
            apps.push_back(std::move(app));
        }
    }
    void TearDown() override {
        // The handles must be closed while the simulated machine still exists; as a member the
        // vector would otherwise outlive the base class's TearDown.
        apps.clear();
        CoreDeviceTest::TearDown();
    }
    // Checks the size as well as the content, so a success with a short or different message does
    // not count as a terminate.
    static bool IsTerminate(const simm::IoResult& r) {
        return r.status == STATUS_SUCCESS && r.information == sizeof(TerminateMessage) &&
               ReadU32(r.output, 4) == IM_CALLBACK_TERMINATE && ReadU32(r.output, 8) == 1;
    }
    // The parked requests of an app that are done: terminate messages and cancels.
    static std::pair<int, int> Outcomes(const App& app) {
        // Requests still pending are skipped, and a finished one that is neither a terminate nor
        // an empty cancel fails the test. The sum of both counts is therefore the number of
        // requests properly finished.
        int terminated = 0, cancelled = 0;
        for (auto& p : app.parked) {
            if (!p->Done())
                continue;
            simm::IoResult r = p->Result();
            if (IsTerminate(r))
                ++terminated;
            else if (r.status == STATUS_CANCELLED && r.information == 0)
                ++cancelled;
            else
                ADD_FAILURE() << "unexpected outcome 0x" << std::hex << r.status;
        }
        return {terminated, cancelled};
    }

    std::vector<App> apps;
};

// The sleep uses up one of the three parked requests per application for the terminate message.
// The pair (1, 0) shows that the other two were neither completed nor cancelled, and it must be
// unchanged after the resume.
TEST_F(SleepResume, ASleepFinishesWithoutAnExpiryAndEachApplicationHearsTheTerminate) {
    int64_t start = ksim::SimClock::Now();
    ASSERT_EQ(device->Sleep(), STATUS_SUCCESS);
    EXPECT_LT(ksim::SimClock::Now() - start, kExpiry) << "the power-down waited for an expiry";
    for (auto& app : apps)
        EXPECT_EQ(Outcomes(app), std::make_pair(1, 0));
    ASSERT_EQ(device->Resume(), STATUS_SUCCESS);
    for (auto& app : apps)
        EXPECT_EQ(Outcomes(app), std::make_pair(1, 0)) << "the rest stay parked across resume";
}

// Of three requests the sleep completes one, which leaves two parked; the broadcast must then
// finish exactly one of them for each application.
TEST_F(SleepResume, AfterResumeCallbacksParkAndArriveAgain) {
    ASSERT_EQ(device->Sleep(), STATUS_SUCCESS);
    ASSERT_EQ(device->Resume(), STATUS_SUCCESS);
    Model()->BroadcastAsioCallback(static_cast<ULONG>(AsioCallbackCode::FormatChanged));
    for (auto& app : apps) {
        int asio = 0;
        for (auto& p : app.parked)
            asio += p->Done() && ReadU32(p->Result().output, 4) == IM_ASIO_CALLBACK;
        EXPECT_EQ(asio, 1);
    }
}

// The request stays pending through one simulated second asleep and another after the resume. A
// refusal would have completed it in either phase.
TEST_F(SleepResume, ACallbackSentWhileAsleepWaitsForResumeAndIsParked) {
    ASSERT_EQ(device->Sleep(), STATUS_SUCCESS);
    auto late = SendCallback(*apps[0].callback, apps[0].id);
    ksim::SimClock::AdvanceMs(1000);
    EXPECT_FALSE(late->Done());
    ASSERT_EQ(device->Resume(), STATUS_SUCCESS);
    ksim::SimClock::AdvanceMs(1000);
    EXPECT_FALSE(late->Done()) << "parked, not refused";
    // Kept with the application's other requests, so it is released together with them at
    // teardown.
    apps[0].parked.push_back(late);
}

// The order matters for surprise removals only; the orderly case carries a value that is not used.
struct RemovalKind {
    const char* name;
    bool surprise;
    ksim::SurpriseRemovalOrder order;
};

class RemovalAfterSleep : public SleepResume,
                          public ::testing::WithParamInterface<RemovalKind> {};

// Each application has its three requests from SetUp and one sent after the resume, four in all,
// and one of them already ended with the sleep.
TEST_P(RemovalAfterSleep, CompletesEveryParkedRequestOnceAndTerminatesEveryApplication) {
    ASSERT_EQ(device->Sleep(), STATUS_SUCCESS);
    ASSERT_EQ(device->Resume(), STATUS_SUCCESS);
    for (auto& app : apps)
        app.parked.push_back(SendCallback(*app.callback, app.id));
    if (GetParam().surprise)
        device->SurpriseRemove(GetParam().order);
    else
        device->Remove();
    device.reset();
    for (auto& app : apps) {
        for (auto& p : app.parked)
            EXPECT_TRUE(p->Done());
        auto [terminated, cancelled] = Outcomes(app);
        // A sum of 4 means that none was left pending or ended in another way. In the orderly case
        // that is two terminates and two cancels.
        EXPECT_EQ(terminated + cancelled, 4);
        if (GetParam().surprise) {
            // The surprise removal and the D0 exit each wake the context: at least one
            // terminate at the removal, more as the wakes fall.
            EXPECT_GE(terminated, 2);
        } else {
            EXPECT_EQ(terminated, 2) << "one at the sleep, one at the removal";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RemovalAfterSleep,
    ::testing::Values(RemovalKind{"Orderly", false, ksim::SurpriseRemovalOrder::BeforePowerDown},
                      RemovalKind{"SurpriseFirst", true,
                                  ksim::SurpriseRemovalOrder::BeforePowerDown},
                      RemovalKind{"SurpriseAfterD0Exit", true,
                                  ksim::SurpriseRemovalOrder::AfterD0Exit}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
