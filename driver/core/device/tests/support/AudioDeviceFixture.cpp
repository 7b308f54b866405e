#include "device/tests/support/AudioDeviceFixture.h"


std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    size_t at = 0;
    for (uint32_t w : words) {
        std::memcpy(bytes.data() + at, &w, 4);
        at += 4;
    }
    return bytes;
}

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
    std::vector<uint8_t> message = MakeMessage(id, static_cast<uint32_t>(12 + payload.size()));
    std::copy(payload.begin(), payload.end(), message.begin() + 12);
    return handle.DeviceIoControl(KX_IOCTL_MESSAGE, message, outputLength);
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
