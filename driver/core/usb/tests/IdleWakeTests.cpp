// A remote-wake-capable device gets its idle and wake settings at start; the driver is not
// the power policy owner, so the framework's refusal does not fail the start.
#include "streaming/tests/support/StreamingFixture.h"

namespace {

using IdleWake = StreamingTest;

TEST_F(IdleWake, ARemoteWakeDeviceStartsThoughTheSettingsAreRefused) {
    simm::DeviceLayout layout = simm::LayoutForGroup(simm::DeviceGroup::A368);
    simm::UsbDescriptorSet set = simm::BuildDescriptors(layout);
    set.remoteWake = true;
    ASSERT_TRUE(Start(std::make_shared<simm::VirtualAudioDevice>(layout, set)));
    ASSERT_EQ(Model()->BeginStreaming(), STATUS_SUCCESS);
    RunMs(10);
    EXPECT_GT(Model()->Snapshot().quanta, 0u);
    EXPECT_EQ(Model()->EndStreaming(), STATUS_SUCCESS);
}

} // namespace
