/*
 * Starts the device with the audio test model and builds the stream and ASIO peers on top of it.
 * The base fixture is set up first and torn down last, because the AVStream peer refers to the
 * device and has to go before it.
 */
#include "device/tests/support/AudioDeviceFixture.h"


void AudioDeviceTest::SetUp() {
    CoreDeviceTest::SetUp();
    ASSERT_TRUE(StartDevice(kAudioTestModelProductId));
    avStream = std::make_unique<simm::AvStreamPeer>(*device);
}

void AudioDeviceTest::TearDown() {
    avStream.reset();
    CoreDeviceTest::TearDown();
}

simm::IoResult AudioDeviceTest::Send(simm::Handle& handle, uint32_t id,
                                     const std::vector<uint8_t>& payload, size_t outputLength) {
    return handle.DeviceIoControl(KX_IOCTL_MESSAGE, simm::MessageBytes(id, payload), outputLength);
}

std::unique_ptr<simm::AsioHostPeer>
AudioDeviceTest::AttachedHost(const simm::AsioLayoutRequest& layout) {
    auto peer = std::make_unique<simm::AsioHostPeer>(*device, host);
    EXPECT_TRUE(peer->Open());
    EXPECT_EQ(peer->GetSharedBuffer(), STATUS_SUCCESS);
    EXPECT_TRUE(peer->LayOut(layout));
    EXPECT_EQ(peer->Ready(), STATUS_SUCCESS);
    return peer;
}
