// Render requests from several threads on their own ports while the device sends MIDI in:
// every port's messages reach the device in that port's order, and every received message
// reaches the retrieves.
#include <memory>

#include "ksim/Threads.h"

#include "MidiModelFixture.h"

namespace midimodels {
namespace {

constexpr uint32_t kPorts = 4;
constexpr uint32_t kPerPort = 400;
constexpr uint32_t kIncoming = 2000;

// Note-on of the port's channel whose two data bytes count the port's messages.
Bytes Numbered(uint32_t port, uint32_t k) {
    return {static_cast<uint8_t>(0x90 | port), static_cast<uint8_t>(k & 0x7F),
            static_cast<uint8_t>((k >> 7) & 0x7F)};
}

class MidiModelThreads : public EachMidiModel {};

TEST_P(MidiModelThreads, PortsRenderingAtOnceKeepTheirOrder) {
    PlugIn(GetParam());
    ASSERT_EQ(peer->Activate(true, 0), STATUS_SUCCESS);
    peer->KeepRetrieving(0);
    for (uint32_t port = 0; port < kPorts; ++port)
        ASSERT_EQ(peer->Activate(false, port), STATUS_SUCCESS);
    Bytes incoming;
    for (uint32_t k = 0; k < kIncoming; ++k) {
        const Bytes p = kxmidi::DeviceEventPackets(Numbered(k % 16, k));
        incoming.insert(incoming.end(), p.begin(), p.end());
    }
    Jacks().QueueStream(incoming, usb->BulkPacketSize());

    std::vector<std::unique_ptr<ksim::SimWorker>> senders;
    for (uint32_t port = 0; port < kPorts; ++port) {
        senders.push_back(std::make_unique<ksim::SimWorker>([this, port] {
            for (uint32_t k = 0; k < kPerPort; ++k) {
                auto io = peer->Render(port, Numbered(port, k));
                io->Wait();
            }
        }));
    }
    // Joined by simulated waits, so time still passes for the sends.
    for (auto& sender : senders)
        sender->Join();
    while (Jacks().PendingInTransfers() != 0)
        Pass(10);
    Pass(50);

    const Bytes out = MidiBytesOfPackets(Jacks().OutBytes());
    ASSERT_EQ(out.size(), kPorts * kPerPort * 3);
    uint32_t next[kPorts] = {};
    for (size_t at = 0; at < out.size(); at += 3) {
        const uint32_t port = out[at] & 0x0F;
        ASSERT_LT(port, kPorts);
        EXPECT_EQ(Bytes(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at) + 3),
                  Numbered(port, next[port]));
        ++next[port];
    }
    const std::vector<Bytes> received = peer->Received(0);
    ASSERT_EQ(received.size(), kIncoming);
    for (uint32_t k = 0; k < kIncoming; ++k)
        EXPECT_EQ(received[k], Numbered(k % 16, k)) << k;
}

INSTANTIATE_TEST_SUITE_P(Models, MidiModelThreads, ::testing::ValuesIn(kMidiModelIds),
                         ProductIdName);

} // namespace
} // namespace midimodels
