// A started device of the audio test model with the ASIO host and AVStream peers.
#pragma once

#include <memory>

#include "device/tests/support/AudioTestModel.h"
#include "device/tests/support/CoreDeviceFixture.h"
#include "simmachine/peers/AsioHostPeer.h"
#include "simmachine/peers/AvStreamPeer.h"
#include "simmachine/peers/PeerMessages.h"

class AudioDeviceTest : public CoreDeviceTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    AudioTestModel* Audio() { return static_cast<AudioTestModel*>(DeviceContext()->device); }
    // A message on a handle; payload behind the header.
    simm::IoResult Send(simm::Handle& handle, uint32_t id, const std::vector<uint8_t>& payload,
                        size_t outputLength);
    // An ASIO host that owns the client with an announced layout.
    std::unique_ptr<simm::AsioHostPeer> AttachedHost(const simm::AsioLayoutRequest& layout);

    std::unique_ptr<simm::AvStreamPeer> avStream;
};

using simm::Words;
