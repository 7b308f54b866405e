// A device pulled out while the ASIO host and both AVStream pins stream through it: the
// driver lets go of everything (the machine's unload checks requests, pool, framework
// objects and system threads). Repeated; also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <kx/KxMessageIds.h>

#include "ModelClasses.h"
#include "session/AsioHostSession.h"
#include "session/AudioRig.h"
#include "simmachine/peers/AvStreamPeer.h"

namespace {

struct RemovalCase {
    const char* name;
    uint16_t productId;
    uint32_t channels;
    uint32_t bits;
};

class SurpriseRemoval : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(SurpriseRemoval, MidStreamWithBothClientsLeavesNothingBehind) {
    const RemovalCase& c = GetParam();
    for (int round = 0; round < 3; ++round) {
        session::AudioRig rig;
        auto layout = simm::LayoutForProduct(c.productId);
        ASSERT_TRUE(layout);
        ASSERT_TRUE(rig.Plug(std::make_shared<simm::VirtualAudioDevice>(*layout)));
        auto* model = static_cast<AudioDeviceBase*>(rig.DeviceObject());
        ASSERT_TRUE(model->Stream().requestsAllocated);
        session::AsioSessionOptions options;
        options.inputs = {0, 1};
        options.outputs = {0, 1};
        options.bits = c.bits;
        options.output = session::HostOutput::Loopback;
        session::AsioHostSession host(*rig.Device(), options);
        ASSERT_EQ(host.Open(), STATUS_SUCCESS);
        ASSERT_EQ(host.Start(), STATUS_SUCCESS);
        simm::AvStreamPeer pins(*rig.Device());
        ASSERT_EQ(pins.StartDevice(2, 2), STATUS_SUCCESS);
        ASSERT_EQ(pins.Acquire(AVSM_AUDIO_CAPTURE_PIN, 44100, 16, 2), STATUS_SUCCESS);
        ASSERT_EQ(pins.Acquire(AVSM_AUDIO_RENDER_PIN, 48000, 24, 2), STATUS_SUCCESS);
        pins.Render(std::vector<uint8_t>(48000 * 6 / 2, 0x11));
        ASSERT_EQ(pins.Run(AVSM_AUDIO_CAPTURE_PIN), STATUS_SUCCESS);
        ASSERT_EQ(pins.Run(AVSM_AUDIO_RENDER_PIN), STATUS_SUCCESS);
        host.RunMs(20 + 7 * round);
        EXPECT_GT(host.Recorded()[0].size(), 0u);
        // Pulled mid-stream, at a different point of the schedule each round.
        rig.Unplug(true);
        host.Abandon();
        rig.Machine().UnloadDriver();
    }
}

INSTANTIATE_TEST_SUITE_P(Models, SurpriseRemoval,
                         ::testing::Values(RemovalCase{"A361", 0xA361, 2, 24},
                                           RemovalCase{"G964E", 0x964E, 4, 24},
                                           RemovalCase{"C581", 0xC581, 2, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
