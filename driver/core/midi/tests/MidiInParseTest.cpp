/*
 * Feeds USB-MIDI event packets to the parser and compares the short messages and SysEx messages
 * that come out, along with the result counts and drop counters. ReceivedMidi supplies the ring
 * and the assembler; its Receive parses one transfer and appends what arrived to shortMessages and
 * sysex. These lists and any open SysEx persist between calls, so a test can split one message
 * over several transfers, and takes a fresh receiver where nothing may carry over.
 */
#include "midi/MidiInParse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ReceivedMidi.h"
#include "kernel/PoolBalanceFixture.h"
#include "midi/MidiStreams.h"

namespace {

using kxmidi::Bytes;
using kxmidi::MakeSysex;
using MidiInParseTest = PoolBalanceTest;

Bytes DevicePackets(const Bytes& message) {
    return kxmidi::DeviceEventPackets(message, 3);
}

// Joins packet runs into one stream, so that a transfer boundary can fall anywhere among them.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// An empty list means the packet must vanish without a message. CIN 5 is accepted only with a
// status that is complete in one byte, so F6 passes while F1, F9 and the data byte 40 do not. CIN
// F passes its byte unchanged, even a data byte.
TEST_F(MidiInParseTest, EveryCinGoesWhereItBelongs) {
    struct Row {
        Bytes packet;
        std::vector<Bytes> shortMessages; // delivered from the ring
    };
    const Row rows[] = {
        {{0x00, 0x00, 0x00, 0x00}, {}},                   // CIN 0: no data
        {{0x01, 0x90, 0x40, 0x7F}, {}},                   // CIN 1: no data
        {{0x02, 0xF1, 0x23, 0x00}, {{0xF1, 0x23}}},
        {{0x03, 0xF2, 0x01, 0x02}, {{0xF2, 0x01, 0x02}}},
        {{0x05, 0xF8, 0x00, 0x00}, {{0xF8}}},             // real time
        {{0x05, 0xFE, 0x00, 0x00}, {{0xFE}}},
        {{0x05, 0xF6, 0x00, 0x00}, {{0xF6}}},             // tune request
        {{0x05, 0xF1, 0x00, 0x00}, {}},                   // not a one-byte message
        {{0x05, 0x40, 0x00, 0x00}, {}},
        {{0x05, 0xF9, 0x00, 0x00}, {}},                   // undefined
        {{0x08, 0x80, 0x40, 0x00}, {{0x80, 0x40, 0x00}}},
        {{0x09, 0x90, 0x40, 0x7F}, {{0x90, 0x40, 0x7F}}},
        {{0x39, 0x93, 0x40, 0x7F}, {{0x93, 0x40, 0x7F}}}, // the cable nibble plays no part
        {{0xFA, 0xA0, 0x10, 0x20}, {{0xA0, 0x10, 0x20}}},
        {{0x0B, 0xB0, 0x07, 0x64}, {{0xB0, 0x07, 0x64}}},
        {{0x0C, 0xC0, 0x05, 0x00}, {{0xC0, 0x05}}},
        {{0x0D, 0xD0, 0x40, 0x00}, {{0xD0, 0x40}}},
        {{0x0E, 0xE0, 0x00, 0x40}, {{0xE0, 0x00, 0x40}}},
        {{0x0F, 0xF8, 0x00, 0x00}, {{0xF8}}},
        {{0x0F, 0x42, 0x00, 0x00}, {{0x42}}},             // single byte, as given
    };
    for (const Row& r : rows) {
        ReceivedMidi in;
        in.Receive(r.packet);
        EXPECT_EQ(in.shortMessages, r.shortMessages) << std::hex << int(r.packet[0]) << " "
                                                     << int(r.packet[1]);
        EXPECT_TRUE(in.sysex.empty());
    }
}

// The final packet's CIN tells how many bytes count: 5, 6 and 7 stand for one, two and three, the
// last of them F7. The rows cover each ending, both as a message of its own where possible and
// after CIN 4 packets.
TEST_F(MidiInParseTest, SysexEndsWithOneTwoOrThreeBytes) {
    struct Row {
        Bytes packets;
        Bytes message;
    };
    const Row rows[] = {
        {{0x05, 0xF7, 0, 0}, {}}, // an end with nothing open
        {{0x06, 0xF0, 0xF7, 0}, {0xF0, 0xF7}},
        {{0x07, 0xF0, 0x01, 0xF7}, {0xF0, 0x01, 0xF7}},
        {{0x04, 0xF0, 0x01, 0x02, 0x05, 0xF7, 0, 0}, {0xF0, 0x01, 0x02, 0xF7}},
        {{0x04, 0xF0, 0x01, 0x02, 0x06, 0x03, 0xF7, 0}, {0xF0, 0x01, 0x02, 0x03, 0xF7}},
        {{0x04, 0xF0, 0x7E, 0x7F, 0x07, 0x06, 0x01, 0xF7}, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}},
        {{0x04, 0xF0, 0x01, 0x02, 0x04, 0x03, 0x04, 0x05, 0x05, 0xF7, 0, 0},
         {0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7}},
    };
    for (const Row& r : rows) {
        ReceivedMidi in;
        const MidiInParseResult result = in.Receive(r.packets);
        // Counts packets by their kind, not by success: the lone F7 in the first row counts as one
        // although it yields no message.
        EXPECT_EQ(result.sysexPackets, r.packets.size() / 4);
        // An empty message in the table stands for no message at all, not for one message of
        // length zero.
        const std::vector<Bytes> expected =
            r.message.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{r.message};
        EXPECT_EQ(in.sysex, expected);
        EXPECT_TRUE(in.shortMessages.empty());
    }
}

TEST_F(MidiInParseTest, EverySysexLengthArrivesWhole) {
    std::vector<size_t> lengths;
    for (size_t n = 2; n <= 40; ++n) {
        lengths.push_back(n);
    }
    // The run from 2 to 40 covers each remainder by 3 many times over; these two reach the longest
    // length the assembler accepts here.
    lengths.insert(lengths.end(), {16383, 16384});
    // One receiver serves all lengths, so each message starts where the earlier ones left the
    // assembler. The list is cleared after each, which keeps the size check at 1.
    ReceivedMidi in;
    for (size_t length : lengths) {
        const Bytes message = MakeSysex(length, static_cast<uint32_t>(length));
        in.Receive(DevicePackets(message));
        ASSERT_EQ(in.sysex.size(), 1u) << length;
        EXPECT_EQ(in.sysex[0], message) << length;
        in.sysex.clear();
    }
}

TEST_F(MidiInParseTest, OverlongSysexIsDroppedWholeAndTheNextArrivesIntact) {
    // The first length is one byte over the limit, the second far over it, so that many transfers
    // arrive after the limit is passed.
    for (size_t length : {16385u, 40000u}) {
        ReceivedMidi in;
        Bytes big = MakeSysex(length, 5);
        // The device sends it in 64-byte transfers, then a short SysEx and a note.
        Bytes stream = Concat({DevicePackets(big), DevicePackets({0xF0, 0x43, 0x10, 0xF7}),
                               {0x09, 0x90, 0x40, 0x7F}});
        bool dropped = false;
        for (size_t at = 0; at < stream.size(); at += 64) {
            const size_t n = std::min<size_t>(64, stream.size() - at);
            // Receive stands to the left of the || on purpose: the other way round, the first drop
            // would short-circuit the call and the rest of the stream would never be parsed.
            dropped = in.Receive(stream.data() + at, static_cast<uint32_t>(n)).sysexDropped || dropped;
        }
        EXPECT_TRUE(dropped);
        EXPECT_EQ(in.sysex, (std::vector<Bytes>{{0xF0, 0x43, 0x10, 0xF7}})) << length;
        EXPECT_EQ(in.shortMessages, (std::vector<Bytes>{{0x90, 0x40, 0x7F}}));
        // The message counts once, however many transfers carried its remains.
        EXPECT_EQ(in.Sysex().Counters().overlongMessages, 1u);
    }
}

TEST_F(MidiInParseTest, SysexSplitAtEveryPacketBoundaryArrivesWhole) {
    const Bytes message = MakeSysex(40, 9);
    const Bytes packets = DevicePackets(message);
    // The first and last cuts make one of the two transfers empty, which must not disturb the open
    // SysEx.
    for (size_t cut = 0; cut <= packets.size(); cut += 4) {
        ReceivedMidi in;
        in.Receive(packets.data(), static_cast<uint32_t>(cut));
        in.Receive(packets.data() + cut, static_cast<uint32_t>(packets.size() - cut));
        EXPECT_EQ(in.sysex, std::vector<Bytes>{message}) << cut;
    }
}

TEST_F(MidiInParseTest, DamagedTransferNeverYieldsACorruptedSysex) {
    // Cut inside a packet: each part has trailing bytes, so only whole packets
    // count and the SysEx open at a damaged end is dropped.
    const Bytes message = MakeSysex(40, 9);
    const Bytes packets = DevicePackets(message);
    // The 40-byte message makes 14 packets, 56 bytes. A cut at 5 gives one whole packet and one
    // trailing byte, then 51 misaligned bytes that must not pass for the rest of the message.
    for (size_t cut = 1; cut < packets.size(); ++cut) {
        if (cut % 4 == 0) {
            continue;
        }
        ReceivedMidi in;
        const MidiInParseResult first = in.Receive(packets.data(), static_cast<uint32_t>(cut));
        in.Receive(packets.data() + cut, static_cast<uint32_t>(packets.size() - cut));
        EXPECT_EQ(first.packets, cut / 4);
        EXPECT_EQ(first.trailingBytes, cut % 4);
        EXPECT_TRUE(in.sysex.empty()) << cut;
        // And the next whole transfer is read from its start.
        in.Receive(packets);
        EXPECT_EQ(in.sysex, std::vector<Bytes>{message}) << cut;
    }
}

TEST_F(MidiInParseTest, TrailingBytesAreDroppedAndWholePacketsKept) {
    ReceivedMidi in;
    // One whole note-on, then three bytes of a packet that lacks its last byte. The fragment
    // already reads 80 40, but must not be delivered.
    const Bytes transfer = {0x09, 0x90, 0x40, 0x7F, 0x08, 0x80, 0x40};
    const MidiInParseResult result = in.Receive(transfer);
    EXPECT_EQ(result.packets, 1u);
    EXPECT_EQ(result.trailingBytes, 3u);
    EXPECT_EQ(in.shortMessages, (std::vector<Bytes>{{0x90, 0x40, 0x7F}}));
}

TEST_F(MidiInParseTest, ZeroPaddingGivesNoMessages) {
    ReceivedMidi in;
    Bytes transfer = {0x09, 0x90, 0x40, 0x7F};
    transfer.resize(64, 0x00); // padded to the endpoint's packet size
    const MidiInParseResult result = in.Receive(transfer);
    EXPECT_EQ(result.queued, 1u);
    // 64 bytes are 16 packets: the note and 15 of zeros, whose CIN 0 carries no data.
    EXPECT_EQ(result.ignored, 15u);
    EXPECT_EQ(in.shortMessages, (std::vector<Bytes>{{0x90, 0x40, 0x7F}}));
    EXPECT_EQ(in.Ring().BytesAvailable(), 0u);
}

TEST_F(MidiInParseTest, StrayDataBytesFormNoMessage) {
    ReceivedMidi in;
    in.Receive({0x04, 0x01, 0x02, 0x03, 0x07, 0x04, 0x05, 0xF7, 0x06, 0x06, 0xF7, 0x00});
    EXPECT_TRUE(in.sysex.empty());
    // 3 + 3 + 2 data bytes: an F7 with no SysEx open counts as stray like the others.
    EXPECT_EQ(in.Sysex().Counters().strayBytes, 8u);
    in.Receive(DevicePackets({0xF0, 0x01, 0xF7}));
    EXPECT_EQ(in.sysex, (std::vector<Bytes>{{0xF0, 0x01, 0xF7}}));
}

// The second F0 discards F0 01 02 and itself opens the new message, so nothing of the first turns
// up in the second.
TEST_F(MidiInParseTest, PartialSysexIsDroppedByTheNextStart) {
    ReceivedMidi in;
    in.Receive({0x04, 0xF0, 0x01, 0x02, 0x04, 0xF0, 0x03, 0x04, 0x05, 0xF7, 0x00, 0x00});
    EXPECT_EQ(in.sysex, (std::vector<Bytes>{{0xF0, 0x03, 0x04, 0xF7}}));
    EXPECT_EQ(in.Sysex().Counters().abortedMessages, 1u);
}

// In its own CIN F packet, F8 goes to the ring and the assembler never sees it. Inside a CIN 4
// packet it is part of the SysEx bytes and breaks the message off, and the data and F7 that follow
// have no start to belong to.
TEST_F(MidiInParseTest, RealTimePacketLeavesTheSysexButARealTimeByteInsideEndsIt) {
    ReceivedMidi in;
    in.Receive({0x04, 0xF0, 0x01, 0x02, 0x0F, 0xF8, 0x00, 0x00, 0x06, 0x03, 0xF7, 0x00});
    EXPECT_EQ(in.sysex, (std::vector<Bytes>{{0xF0, 0x01, 0x02, 0x03, 0xF7}}));
    EXPECT_EQ(in.shortMessages, (std::vector<Bytes>{{0xF8}}));

    ReceivedMidi inside;
    inside.Receive({0x04, 0xF0, 0x01, 0x02, 0x04, 0xF8, 0x03, 0x04, 0x06, 0x05, 0xF7, 0x00});
    EXPECT_TRUE(inside.sysex.empty());
}

TEST_F(MidiInParseTest, FullRingDropsTheOldestMessagesAndCountsThem) {
    ReceivedMidi in(64); // 15 packets fit
    Bytes transfer;
    for (uint8_t note = 0; note < 20; ++note) {
        transfer.insert(transfer.end(), {0x09, 0x90, note, 0x7F});
    }
    // Calls the parser directly, so the packets stay in the ring until Take and the drop count is
    // read first. Of 20 packets the ring keeps 15, so notes 0 to 4 go and 5 to 19 remain.
    const MidiInParseResult result = MidiInParse(
        transfer.data(), static_cast<uint32_t>(transfer.size()), in.Ring(), in.Sysex());
    EXPECT_EQ(result.ringDrops, 5u);
    EXPECT_EQ(in.Ring().DroppedPackets(), 5u);
    in.Take();
    ASSERT_EQ(in.shortMessages.size(), 15u);
    EXPECT_EQ(in.shortMessages.front(), (Bytes{0x90, 5, 0x7F}));
    EXPECT_EQ(in.shortMessages.back(), (Bytes{0x90, 19, 0x7F}));
}

TEST_F(MidiInParseTest, NoBytesOrNoBufferDoNothing) {
    ReceivedMidi in;
    const Bytes packet = {0x09, 0x90, 0x40, 0x7F};
    EXPECT_EQ(in.Receive(packet.data(), 0).packets, 0u);
    // A null buffer counts as empty even when the length says otherwise.
    EXPECT_EQ(in.Receive(nullptr, 4).packets, 0u);
    EXPECT_TRUE(in.shortMessages.empty());
}

} // namespace
