/*
 * Hands render requests to the packer and compares the event packets, the status and the
 * audio-blocking flag it returns. The fixture creates one packer per test, and the Pack helper
 * gives each call an output buffer of the size the packer itself asks for. The packer remembers an
 * unfinished SysEx from one request to the next, so the order of Pack calls within a test matters.
 * Status and packets are checked separately, because a refused request may still have sent some of
 * its messages.
 */
#include "midi/MidiOutPacker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/PoolBalanceFixture.h"
#include "midi/MidiPackets.h"
#include "midi/MidiStreams.h"

namespace {

using kxmidi::Bytes;
using kxmidi::MakeSysex;

struct Packed {
    NTSTATUS status;
    Bytes packets;
    bool blockAudio;
};

class MidiOutPackerTest : public PoolBalanceTest {
  protected:
    void SetUp() override {
        PoolBalanceTest::SetUp();
        ASSERT_TRUE(_packer.Create());
    }
    // Frees the packer before the base fixture tears down, so its pool memory has been returned by
    // then.
    void TearDown() override {
        _packer.Free();
        PoolBalanceTest::TearDown();
    }
    Packed Pack(const Bytes& bytes) {
        const uint32_t count = static_cast<uint32_t>(bytes.size());
        // The bound must cover more than this request's own bytes, since its end may release a
        // SysEx collected earlier: a single F7 that completes a 20-byte message brings out 7
        // packets, 28 bytes.
        Bytes packets(_packer.PacketBound(count));
        const MidiOutPackResult r = _packer.Pack(bytes.data(), count, packets.data(),
                                                 static_cast<uint32_t>(packets.size()));
        EXPECT_LE(r.packetBytes, packets.size());
        packets.resize(r.packetBytes);
        return {r.status, packets, r.blockAudio};
    }

    MidiOutPacker _packer;
};

// The channel of a short message also becomes the packet's high nibble: 93 gives 39. Single-byte
// messages travel with CIN F, and SysEx packets have a high nibble of 0.
TEST_F(MidiOutPackerTest, RequestsBecomeTheirPackets) {
    struct Row {
        Bytes request;
        NTSTATUS status;
        Bytes packets;
    };
    const Row rows[] = {
        {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
         STATUS_SUCCESS,
         {0x04, 0xF0, 0x7E, 0x7F, 0x07, 0x06, 0x01, 0xF7}},
        {{0xF0, 0x01, 0xF7}, STATUS_SUCCESS, {0x07, 0xF0, 0x01, 0xF7}},
        {{0xF0, 0xF7}, STATUS_SUCCESS, {0x06, 0xF0, 0xF7, 0x00}},
        {{0xF0, 0x01, 0x02, 0xF7}, STATUS_SUCCESS, {0x04, 0xF0, 0x01, 0x02, 0x05, 0xF7, 0x00, 0x00}},
        {{0x93, 0x40, 0x7F}, STATUS_SUCCESS, {0x39, 0x93, 0x40, 0x7F}},
        {{0xF8}, STATUS_SUCCESS, {0x0F, 0xF8, 0x00, 0x00}},
        {{0xF2, 0x01, 0x02}, STATUS_SUCCESS, {0x03, 0xF2, 0x01, 0x02}},
        {{0xF6}, STATUS_SUCCESS, {0x0F, 0xF6, 0x00, 0x00}},
        {{0x40, 0x7F}, STATUS_INVALID_DEVICE_REQUEST, {}}, // running status
        {{0xF7}, STATUS_INVALID_DEVICE_REQUEST, {}},       // lone end, nothing open
        // More than 3 bytes that hold no SysEx: nothing can be sent.
        {{0x90, 0x40, 0x7F, 0x80, 0x40, 0x00}, STATUS_INVALID_DEVICE_REQUEST, {}},
        // Bytes after a complete SysEx: the message goes, the request is refused.
        {{0xF0, 0x01, 0xF7, 0x05}, STATUS_INVALID_DEVICE_REQUEST, {0x07, 0xF0, 0x01, 0xF7}},
        // A real-time byte inside a SysEx ends it.
        {{0xF0, 0x01, 0xF8, 0x02, 0xF7}, STATUS_INVALID_DEVICE_REQUEST, {}},
    };
    for (const Row& r : rows) {
        const Packed p = Pack(r.request);
        EXPECT_EQ(p.status, r.status) << std::hex << int(r.request[0]) << " " << r.request.size();
        EXPECT_EQ(p.packets, r.packets) << std::hex << int(r.request[0]) << " " << r.request.size();
        // The rows share one packer, so a SysEx left open by one row would change the outcome of
        // the next.
        EXPECT_FALSE(_packer.Sysex().IsCollecting());
    }
}

TEST_F(MidiOutPackerTest, EverySysexLengthBecomesItsPackets) {
    for (size_t length = 2; length <= 40; ++length) {
        const Bytes message = MakeSysex(length, static_cast<uint32_t>(length));
        const Packed p = Pack(message);
        ASSERT_EQ(p.status, STATUS_SUCCESS) << length;
        // Rounds up to whole packets of three bytes: length 7 gives 3.
        const size_t count = (length + 2) / 3;
        ASSERT_EQ(p.packets.size(), 4 * count) << length;
        Bytes carried;
        for (size_t k = 0; k < count; ++k) {
            const uint8_t* packet = &p.packets[4 * k];
            const size_t left = length - 3 * k;
            // CIN 4 means more follows; the last packet has 4 plus the bytes it carries. For
            // length 7, left is 7, 4 and 1, which gives CINs 4, 4 and 5.
            const uint8_t cin = left > 3 ? 4 : static_cast<uint8_t>(4 + left);
            EXPECT_EQ(packet[0], cin) << length << " packet " << k; // high nibble 0
            for (size_t i = 0; i < 3; ++i) {
                if (i < left) {
                    carried.push_back(packet[1 + i]);
                } else {
                    // Unused bytes must be written as zero, not left with whatever the buffer
                    // held.
                    EXPECT_EQ(packet[1 + i], 0) << length << " packet " << k;
                }
            }
        }
        EXPECT_EQ(carried, message) << length;
    }
    const Packed lone = Pack(MakeSysex(1, 0)); // F0 alone: waits for the rest
    EXPECT_EQ(lone.status, STATUS_SUCCESS);
    EXPECT_TRUE(lone.packets.empty());
    EXPECT_TRUE(_packer.Sysex().IsCollecting());
}

TEST_F(MidiOutPackerTest, LongestMessagesAreSentAndLongerOnesRefused) {
    // The two longest lengths that fit, with different endings: 16384 bytes make 5462 packets, the
    // last of them carrying a single byte.
    for (size_t length : {16383u, 16384u}) {
        const Packed p = Pack(MakeSysex(length, 1));
        EXPECT_EQ(p.status, STATUS_SUCCESS) << length;
        EXPECT_EQ(p.packets.size(), 4 * ((length + 2) / 3)) << length;
    }
    // Too long for the work buffer: dropped whole, the request refused, and
    // the other message of the same request still goes out.
    Bytes request = MakeSysex(16385, 1);
    // Placed behind the overlong message in the same request, it shows that the packer finds the
    // next F0 and that one refusal sets the status for the whole request.
    const Bytes after = {0xF0, 0x43, 0xF7};
    request.insert(request.end(), after.begin(), after.end());
    const Packed p = Pack(request);
    EXPECT_EQ(p.status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(p.packets, (Bytes{0x07, 0xF0, 0x43, 0xF7}));
    EXPECT_EQ(_packer.Sysex().Counters().overlongMessages, 1u);
}

TEST_F(MidiOutPackerTest, OverlongSysexAcrossRequestsIsRefusedWhereItEnds) {
    const Bytes big = MakeSysex(40000, 4);
    std::vector<NTSTATUS> statuses;
    size_t sent = 0;
    // 40000 bytes make 19 full pieces and one of 1240, which holds the F7.
    for (size_t at = 0; at < big.size(); at += 2040) { // as the render pin sends it
        const Bytes piece(big.begin() + at, big.begin() + std::min(big.size(), at + 2040));
        const Packed p = Pack(piece);
        statuses.push_back(p.status);
        sent += p.packets.size();
    }
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(statuses.back(), STATUS_INVALID_DEVICE_REQUEST);
    // Eight pieces are 16320 bytes, still under 16384; the ninth passes the limit. The refusal is
    // required of the request that holds the end, and the statuses in between are left open.
    for (size_t i = 0; i < 8; ++i) { // the first 16320 bytes are still a message in the making
        EXPECT_EQ(statuses[i], STATUS_SUCCESS) << i;
    }
    // Nothing of it lingers: the next message goes out alone and intact.
    const Packed next = Pack({0xF0, 0x01, 0x02, 0x03, 0xF7});
    EXPECT_EQ(next.status, STATUS_SUCCESS);
    EXPECT_EQ(next.packets, (Bytes{0x04, 0xF0, 0x01, 0x02, 0x06, 0x03, 0xF7, 0x00}));
}

TEST_F(MidiOutPackerTest, SysexSplitAtEveryByteGoesOutWhenItEnds) {
    const Bytes message = MakeSysex(20, 6);
    // The unsplit message serves as the reference, so a split may change when the packets go out
    // but not what they contain.
    const Bytes whole = Pack(message).packets;
    for (size_t cut = 1; cut < message.size(); ++cut) {
        const Packed first = Pack(Bytes(message.begin(), message.begin() + cut));
        const Packed second = Pack(Bytes(message.begin() + cut, message.end()));
        EXPECT_EQ(first.status, STATUS_SUCCESS) << cut;
        // Nothing goes out before F7 arrives, since until then the message could still be broken
        // off or grow too long.
        EXPECT_TRUE(first.packets.empty()) << cut;
        EXPECT_EQ(second.status, STATUS_SUCCESS) << cut;
        EXPECT_EQ(second.packets, whole) << cut;
    }
}

TEST_F(MidiOutPackerTest, ShortPiecesContinueAnOpenSysex) {
    // Requests of 1 to 3 bytes: data bytes and the end continue the message.
    const Bytes message = MakeSysex(11, 2);
    Bytes sent;
    // Piece lengths cycle 1, 2, 3, so the 11 bytes go as 1, 2, 3, 1, 2 and 2. Without an open
    // SysEx, requests this short that start with a data byte would be refused as running status.
    for (size_t at = 0, piece = 1; at < message.size(); at += piece, piece = piece % 3 + 1) {
        const Bytes request(message.begin() + at,
                            message.begin() + std::min(message.size(), at + piece));
        const Packed p = Pack(request);
        EXPECT_EQ(p.status, STATUS_SUCCESS) << at;
        sent.insert(sent.end(), p.packets.begin(), p.packets.end());
    }
    EXPECT_EQ(sent, Pack(message).packets);
}

// The SysEx is held back whole until its end, so the note goes out between requests without
// landing inside it, and the collected bytes stay as they were.
TEST_F(MidiOutPackerTest, ShortMessageWhileASysexIsOpenGoesFirst) {
    EXPECT_TRUE(Pack({0xF0, 0x01, 0x02}).packets.empty());
    EXPECT_EQ(Pack({0x90, 0x40, 0x7F}).packets, (Bytes{0x09, 0x90, 0x40, 0x7F}));
    const Packed end = Pack({0x03, 0xF7});
    EXPECT_EQ(end.status, STATUS_SUCCESS);
    EXPECT_EQ(end.packets, (Bytes{0x04, 0xF0, 0x01, 0x02, 0x06, 0x03, 0xF7, 0x00}));
}

TEST_F(MidiOutPackerTest, EveryCompleteMessageOfARequestGoesInOrder) {
    // The last message lacks its end. That does not make the request fail; F0 04 waits, and the F7
    // that opens the next request completes it.
    const Packed first = Pack({0xF0, 0x01, 0xF7, 0xF0, 0x02, 0x03, 0xF7, 0xF0, 0x04});
    EXPECT_EQ(first.status, STATUS_SUCCESS);
    EXPECT_EQ(first.packets, (Bytes{0x07, 0xF0, 0x01, 0xF7, 0x04, 0xF0, 0x02, 0x03, 0x05, 0xF7,
                                    0x00, 0x00}));
    const Packed second = Pack({0xF7, 0xF0, 0x05, 0xF7});
    EXPECT_EQ(second.packets, (Bytes{0x07, 0xF0, 0x04, 0xF7, 0x07, 0xF0, 0x05, 0xF7}));
    EXPECT_TRUE(Pack({0xF0, 0x06, 0x07, 0x08}).packets.empty()); // nothing held back either
}

// The packer has to take finished messages out while it is still adding bytes, or the early ones
// would be evicted; the last check requires that none were. The final message carries 19999 &
// 0x7F, which is 1F.
TEST_F(MidiOutPackerTest, ManySmallMessagesInOneLargeRequestAllGo) {
    Bytes request;
    for (int i = 0; i < 20000; ++i) { // 60000 bytes: more than the ring holds
        request.insert(request.end(), {0xF0, static_cast<uint8_t>(i & 0x7F), 0xF7});
    }
    const Packed p = Pack(request);
    EXPECT_EQ(p.status, STATUS_SUCCESS);
    ASSERT_EQ(p.packets.size(), 4u * 20000);
    EXPECT_EQ(Bytes(p.packets.end() - 4, p.packets.end()), (Bytes{0x07, 0xF0, 19999 & 0x7F, 0xF7}));
    EXPECT_EQ(_packer.Sysex().Counters().evictedMessages, 0u);
}

TEST_F(MidiOutPackerTest, RequestWithoutBytesSendsAndReadsNothing) {
    // The pointer passed on is one past the end of the allocation, so a memory checker reports
    // even a single byte read.
    auto one = std::make_unique<uint8_t[]>(1);
    uint8_t packets[8] = {};
    const MidiOutPackResult r = _packer.Pack(one.get() + 1, 0, packets, sizeof(packets));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.packetBytes, 0u);
    EXPECT_EQ(_packer.Pack(nullptr, 4, packets, sizeof(packets)).packetBytes, 0u);
}

TEST_F(MidiOutPackerTest, TooLittleRoomTakesNothing) {
    const Bytes message = MakeSysex(30, 1);
    uint8_t small[8];
    // 30 bytes need 10 packets, 40 bytes. The refusal must come before the first byte is
    // collected, or sending the same request again would continue a half-taken message.
    EXPECT_EQ(_packer.Pack(message.data(), 30, small, sizeof(small)).status,
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_FALSE(_packer.Sysex().IsCollecting());
    // A lone F0 would produce no packets, yet it too is refused without room: the check goes by
    // what a request might need, not by what it turns out to send.
    EXPECT_EQ(_packer.Pack(message.data(), 1, nullptr, 0).status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Pack(message).packets.size(), 40u);
}

// Bytes 0 to 4 and byte 6 decide, while byte 5 may vary, as 01 and 55 show. Each of the next three
// rows changes one deciding byte.
TEST_F(MidiOutPackerTest, AudioBlockingSysexIsKnownByItsOwnBytes) {
    struct Row {
        Bytes message;
        bool blocks;
    };
    const Row rows[] = {
        {{0xF0, 0x00, 0x3A, 0x7C, 0x22, 0x01, 0x7A, 0xF7}, true},
        {{0xF0, 0x00, 0x3A, 0x7C, 0x22, 0x55, 0x7A, 0x10, 0x20, 0xF7}, true},
        {{0xF0, 0x00, 0x3A, 0x7C, 0x22, 0x01, 0x7B, 0xF7}, false},
        {{0xF0, 0x00, 0x3A, 0x7C, 0x23, 0x01, 0x7A, 0xF7}, false},
        {{0xF0, 0x00, 0x3A, 0x7D, 0x22, 0x01, 0x7A, 0xF7}, false},
        {{0xF0, 0x00, 0x3A, 0x7C, 0x22, 0x01, 0xF7}, false}, // no byte 6
    };
    for (const Row& r : rows) {
        EXPECT_EQ(IsAudioBlockingSysex(r.message.data(), static_cast<uint32_t>(r.message.size())),
                  r.blocks);
        // The packer's flag must agree with the function called on the bare message.
        EXPECT_EQ(Pack(r.message).blockAudio, r.blocks);
    }
    EXPECT_FALSE(IsAudioBlockingSysex(nullptr, 8));
}

TEST_F(MidiOutPackerTest, ShortMessageAfterALongerOneIsJudgedAlone) {
    // The longer message has to go first, since it leaves the bytes behind that the second must
    // not be judged by.
    EXPECT_TRUE(Pack({0xF0, 0x00, 0x3A, 0x7C, 0x22, 0x01, 0x7A, 0x05, 0xF7}).blockAudio);
    // Same first bytes, ending before byte 6: the work buffer's stale 7A counts for nothing.
    const Packed shorter = Pack({0xF0, 0x00, 0x3A, 0x7C, 0x22, 0xF7});
    EXPECT_EQ(shorter.status, STATUS_SUCCESS);
    EXPECT_FALSE(shorter.blockAudio);
}

TEST_F(MidiOutPackerTest, ResetForgetsAnOpenSysex) {
    EXPECT_TRUE(Pack({0xF0, 0x01, 0x02}).packets.empty());
    _packer.Reset();
    // Without the reset these bytes would complete F0 01 02 03 F7; after it they have no start and
    // are refused.
    EXPECT_EQ(Pack({0x03, 0xF7}).status, STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(MidiOutPackerTest, CreateFailsWithoutPool) {
    // Fails the first pool allocation in one round and the second in the other, so Create must
    // also cope with having only part of its memory.
    for (uint64_t n = 0; n < 2; ++n) {
        MidiOutPacker packer;
        ksim::SimFaults::FailNth(n, "ExAllocatePool2");
        EXPECT_FALSE(packer.Create()) << n;
        // Faults are cleared before Pack, so the refusal comes from the packer's own state and not
        // from another failing allocation. F0 F7 is a valid message that a created packer would
        // send.
        ksim::SimFaults::Reset();
        const uint8_t note[] = {0xF0, 0xF7};
        uint8_t packets[8];
        EXPECT_EQ(packer.Pack(note, 2, packets, 8).status, STATUS_INVALID_DEVICE_REQUEST);
    }
}

} // namespace
