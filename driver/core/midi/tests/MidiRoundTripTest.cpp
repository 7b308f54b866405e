// Properties: MIDI packed from render requests, or sent by a device, cut into
// random transfers and parsed gives every message back, each class in its order.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ReceivedMidi.h"
#include "kernel/PoolBalanceFixture.h"
#include "midi/MidiOutPacker.h"
#include "midi/MidiStreams.h"

namespace {

using kxmidi::Bytes;

// The requests are the input in sending order; the other two lists are the messages expected back,
// one per class, because the receiver does not keep the order between classes.
struct Stream {
    std::vector<Bytes> requests;
    std::vector<Bytes> shortMessages;
    std::vector<Bytes> sysex;
};

// Random messages as render requests: a SysEx in random pieces, now and then
// with a short message sent while it is still open.
Stream RandomRequests(std::mt19937& rng, size_t messages, size_t maxSysex) {
    Stream s;
    for (const Bytes& m : kxmidi::RandomMessages(rng, messages, maxSysex)) {
        if (m[0] != 0xF0) {
            s.requests.push_back(m);
            s.shortMessages.push_back(m);
            continue;
        }
        size_t at = 0;
        for (size_t piece : kxmidi::RandomCuts(rng, m.size(), 40)) {
            s.requests.emplace_back(m.begin() + at, m.begin() + at + piece);
            at += piece;
            // The size check keeps the extra message inside the SysEx: after the last piece the
            // SysEx has ended and nothing would be interrupted.
            if (at < m.size() && rng() % 4 == 0) {
                s.requests.push_back(kxmidi::RandomShortMessage(rng));
                s.shortMessages.push_back(s.requests.back());
            }
        }
        s.sysex.push_back(m);
    }
    return s;
}

class MidiRoundTripTest : public PoolBalanceTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(MidiRoundTripTest, PackCutAndParseGivesEveryMessageBack) {
    std::mt19937 rng(GetParam());
    // Odd seeds use SysEx of up to 300 bytes and even seeds up to 16384, the assembler limit that
    // ReceivedMidi sets.
    const Stream stream = RandomRequests(rng, 400, GetParam() % 2 ? 300 : 16384);

    MidiOutPacker packer;
    ASSERT_TRUE(packer.Create());
    Bytes wire;
    for (const Bytes& request : stream.requests) {
        const uint32_t count = static_cast<uint32_t>(request.size());
        // The bound sizes the buffer before packing, while packetBytes says how much was used.
        // Just that part goes on the wire, because unused space would read as extra packets.
        Bytes packets(packer.PacketBound(count));
        const MidiOutPackResult r =
            packer.Pack(request.data(), count, packets.data(), static_cast<uint32_t>(packets.size()));
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        wire.insert(wire.end(), packets.begin(), packets.begin() + r.packetBytes);
    }

    ReceivedMidi in;
    size_t at = 0;
    // Cuts fall on multiples of 4 so that no packet is split. They must not exceed 64 bytes
    // either, or the resize below would cut data off instead of padding it.
    for (size_t length : kxmidi::RandomCuts(rng, wire.size(), 64, 4)) {
        Bytes transfer(wire.begin() + at, wire.begin() + at + length);
        if (rng() % 3 == 0) {
            transfer.resize(64, 0x00); // padded to the endpoint's packet size
        }
        in.Receive(transfer);
        at += length;
    }
    packer.Free();
    EXPECT_EQ(in.shortMessages, stream.shortMessages);
    EXPECT_EQ(in.sysex, stream.sysex);
}

TEST_P(MidiRoundTripTest, DeviceStreamCutIntoTransfersGivesEveryMessageBack) {
    std::mt19937 rng(GetParam());
    const std::vector<Bytes> messages = kxmidi::RandomMessages(rng, 400, 3000);
    Bytes wire;
    for (const Bytes& m : messages) {
        // The second argument changes from message to message within 0 to 15, and the messages
        // read back must not depend on it.
        const Bytes packets = kxmidi::DeviceEventPackets(m, static_cast<uint8_t>(rng() % 16));
        wire.insert(wire.end(), packets.begin(), packets.end());
    }
    ReceivedMidi in;
    size_t at = 0;
    for (size_t length : kxmidi::RandomCuts(rng, wire.size(), 512, 4)) {
        in.Receive(wire.data() + at, static_cast<uint32_t>(length));
        at += length;
    }
    EXPECT_EQ(in.shortMessages, kxmidi::ShortOnly(messages));
    EXPECT_EQ(in.sysex, kxmidi::SysexOnly(messages));
}

// The end of the range is excluded, so seeds 1 to 24 run, half of them odd. A failing case can be
// repeated from its seed alone.
INSTANTIATE_TEST_SUITE_P(Seeds, MidiRoundTripTest, ::testing::Range<uint32_t>(1, 25));

} // namespace
