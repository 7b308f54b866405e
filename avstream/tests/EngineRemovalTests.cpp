// A device pulled out while both AVStream pins and the ASIO host stream through the engine:
// every frame ends, and the drivers let go of everything (the machine's unload checks
// requests, pool, framework objects and system threads after each round).
#include <string>

#include "filters/AudioFilter.h"
#include "session/AsioHostSession.h"
#include "support/EngineStack.h"

namespace {

using avtest::FrameStream;
using ksim::SimAudioClient;

// More rounds in the concurrency flavour, where every round also checks the interleavings.
#if defined(__SANITIZE_THREAD__)
constexpr int kRounds = 24;
#else
constexpr int kRounds = 6;
#endif

struct RemovalCase {
    const char* name;
    uint16_t productId;
    uint32_t channels;
    uint32_t bits; // the device's
};

class EngineRemoval : public EngineStackTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(EngineRemoval, MidStreamWithEveryPinRunningLeavesNothingBehind) {
    const RemovalCase& c = GetParam();
    for (int round = 0; round < kRounds; ++round) {
        simm::AvStreamStack* s = Plug(c.productId);
        ASSERT_NE(s, nullptr) << round;
        auto captureFilter = os->OpenFilter(u"GLOBAL");
        auto renderFilter = os->OpenFilter(u"AudioRender");
        ASSERT_NE(captureFilter, nullptr);
        ASSERT_NE(renderFilter, nullptr);
        // Both ways through the converter (the device driver keeps one format for both pins).
        const auto format = avtest::WaveFormat({c.channels, 44100, 16});
        auto capture = os->OpenPin(*captureFilter, 0, format);
        auto render = os->OpenPin(*renderFilter, 0, format);
        ASSERT_NE(capture, nullptr);
        ASSERT_NE(render, nullptr);
        session::AsioSessionOptions options;
        options.bits = c.bits;
        options.output = session::HostOutput::Loopback;
        session::AsioHostSession host(s->Bridge()->Framework(), options);
        ASSERT_EQ(host.Open(), STATUS_SUCCESS);
        ASSERT_EQ(host.Start(), STATUS_SUCCESS);
        ASSERT_EQ(SimAudioClient::SetState(*capture, KSSTATE_RUN), STATUS_SUCCESS);
        ASSERT_EQ(SimAudioClient::SetState(*render, KSSTATE_RUN), STATUS_SUCCESS);
        FrameStream frames(*capture, 441 * c.channels * 2, 3);
        FrameStream played(*render, 441 * c.channels * 2, 3,
                           [&](uint64_t) { return std::vector<uint8_t>(441 * c.channels * 2, 0x11); });
        frames.Pump();
        played.Pump();
        // Pulled mid-stream, at a different point of the schedule each round.
        for (int ms = 0; ms < 20 + 7 * (round % 12); ++ms) {
            host.RunMs(1);
            frames.Pump();
            played.Pump();
        }
        ASSERT_GT(host.Recorded()[0].size(), 0u) << round;
        ASSERT_GT(frames.Completed() + played.Completed(), 0u) << round;
        s->SurpriseRemove();
        host.Abandon();
        capture.reset();
        render.reset();
        captureFilter.reset();
        renderFilter.reset();
        frames.Drain();
        played.Drain();
        os.reset();
        stacks.clear();
        ASSERT_EQ(ksim::SimIoManager::LiveIrps(), 0u) << round;
        ASSERT_EQ(ksim::SimTimerResolutionRequests(), 0) << round;
        ASSERT_EQ(g_captureInstances[0] + g_renderInstances[0], 0) << round;
        rig.Machine().UnloadDriver();
        ASSERT_EQ(rig.Machine().LoadDriver(DriverEntry), STATUS_SUCCESS) << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, EngineRemoval,
                         ::testing::Values(RemovalCase{"A361", 0xA361, 2, 24},
                                           RemovalCase{"G964E", 0x964E, 4, 24},
                                           RemovalCase{"C581", 0xC581, 2, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
