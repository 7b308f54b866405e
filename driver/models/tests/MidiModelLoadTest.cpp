// Many random messages through a MIDI model at once, both ways: nothing lost, nothing
// reordered. SysEx and short messages travel in two rings, so each kind keeps its order.
#include <random>

#include "MidiModelFixture.h"

namespace midimodels {
namespace {

constexpr size_t kMessages = 10000;
constexpr size_t kMaxSysex = 200; // fits a retrieve buffer
constexpr size_t kRendersInFlight = 16;

// A suite name of its own, so that its instantiation covers just this test.
class EachMidiModelUnderLoad : public EachMidiModel {};

TEST_P(EachMidiModelUnderLoad, TenThousandRandomMessagesEachWayLoseNothing) {
    PlugIn(GetParam());
    // Seeded with the product ID: a model gets the same random sequence in each run, so a failure
    // can be repeated.
    std::mt19937 rng(GetParam());
    const std::vector<Bytes> in = kxmidi::RandomMessages(rng, kMessages, kMaxSysex);
    const std::vector<Bytes> out = kxmidi::RandomMessages(rng, kMessages, kMaxSysex);

    ASSERT_EQ(peer->Activate(true, 2), STATUS_SUCCESS);
    ASSERT_EQ(peer->Activate(false, 1), STATUS_SUCCESS);
    peer->KeepRetrieving(2);

    Bytes packets;
    for (const Bytes& m : in) {
        const Bytes p = kxmidi::DeviceEventPackets(m, static_cast<uint8_t>(rng() % 16));
        packets.insert(packets.end(), p.begin(), p.end());
    }
    size_t at = 0;
    // The cuts are made from the total size alone, without regard to where messages end, so a
    // message may straddle transfers.
    for (size_t piece : kxmidi::RandomCuts(rng, packets.size(), usb->BulkPacketSize(), 4)) {
        Jacks().QueueTransfer(Bytes(packets.begin() + static_cast<long>(at),
                                    packets.begin() + static_cast<long>(at + piece)));
        at += piece;
    }

    std::vector<std::shared_ptr<simm::PendingIo>> renders;
    size_t sent = 0;
    // Tops the renders up to 16 unfinished ones every 5 ms: if 5 of 16 are done, 5 more are sent.
    // The loop goes on until the device's queue is empty too.
    while (sent < out.size() || Jacks().PendingInTransfers() != 0) {
        size_t inFlight = 0;
        for (const auto& io : renders)
            inFlight += io->Done() ? 0 : 1;
        for (; inFlight < kRendersInFlight && sent < out.size(); ++inFlight)
            renders.push_back(peer->Render(1, out[sent++]));
        Pass(5);
    }
    // The loop can end with the last renders still in flight; this gives them time to finish.
    Pass(100);

    for (const auto& io : renders) {
        ASSERT_TRUE(io->Done());
        EXPECT_EQ(io->Result().status, STATUS_SUCCESS);
    }
    // All renders use one port, so the bytes must match the whole sequence, SysEx and short
    // messages in their mixed order.
    EXPECT_EQ(MidiBytesOfPackets(Jacks().OutBytes()), Concatenated(out));
    const std::vector<Bytes> received = peer->Received(2);
    EXPECT_EQ(received.size(), in.size());
    EXPECT_TRUE(kxmidi::SysexOnly(received) == kxmidi::SysexOnly(in));
    EXPECT_TRUE(kxmidi::ShortOnly(received) == kxmidi::ShortOnly(in));
    EXPECT_EQ(Model().Midi().DroppedShortMessages(), 0u);
    EXPECT_TRUE(peer->Failed(2).empty());
}

INSTANTIATE_TEST_SUITE_P(Models, EachMidiModelUnderLoad, ::testing::ValuesIn(kMidiModelIds),
                         ProductIdName);

} // namespace
} // namespace midimodels
