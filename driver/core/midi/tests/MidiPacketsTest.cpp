/*
 * Checks the stateless helpers that turn MIDI bytes into 4-byte USB-MIDI packets and classify
 * them. Most tests walk a table of inputs and expected results, so a new case is usually a new
 * row. Two tests go through all 256 byte values instead, which catches a value that a table would
 * forget. The helpers share no state, so the tests can run in any order.
 */
#include "midi/MidiPackets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Both ends of the range belong to the class, so a class of one byte has first equal to last.
struct StatusClass {
    uint8_t first, last; // a range of bytes that share their packing
    uint8_t cin;
    bool channel;        // the low nibble is a channel
};

// Every byte value, by class.
const StatusClass kStatusClasses[] = {
    {0x00, 0x7F, 0x0, false}, // data bytes
    {0x80, 0x8F, 0x8, true},  {0x90, 0x9F, 0x9, true}, {0xA0, 0xAF, 0xA, true},
    {0xB0, 0xBF, 0xB, true},  {0xC0, 0xCF, 0xC, true}, {0xD0, 0xDF, 0xD, true},
    {0xE0, 0xEF, 0xE, true},
    {0xF0, 0xF0, 0xF, false}, // SysEx start (packed through the assembler instead)
    {0xF1, 0xF1, 0x2, false}, {0xF2, 0xF2, 0x3, false}, {0xF3, 0xF3, 0x2, false},
    {0xF4, 0xF6, 0xF, false}, {0xF7, 0xFF, 0xF, false},
};

TEST(MidiPacketsTest, EveryByteGetsTheCinAndChannelOfItsClass) {
    int covered = 0;
    for (const StatusClass& c : kStatusClasses) {
        // The counter is an int because the last class ends at 0xFF: a uint8_t would wrap to 0 and
        // the loop would not end.
        for (int b = c.first; b <= c.last; ++b, ++covered) {
            const uint8_t status = static_cast<uint8_t>(b);
            EXPECT_EQ(CinForStatus(status), c.cin) << std::hex << b;
            // For 0x93 the expected channel is 3. For 0xF3 it is 0, since the low nibble of a
            // system byte is part of the status and not a channel.
            EXPECT_EQ(MidiChannelOf(status), c.channel ? (b & 0x0F) : 0) << std::hex << b;
        }
    }
    // 128 data bytes, 7 x 16 channel statuses and 16 system bytes make 256. A range dropped from
    // the table or shortened by mistake shows up here.
    EXPECT_EQ(covered, 256);
}

// The last two rows, 16 and 0xFF, do not fit in the four bits of a CIN and must give length 0 and
// a name rather than a read past a table.
TEST(MidiPacketsTest, EveryCinHasItsLengthAndName) {
    struct Row {
        uint8_t cin;
        uint32_t length;
        const char* name;
    };
    const Row rows[] = {
        {0, 0, "Miscellaneous function codes (future)"},
        {1, 0, "Cable events (future)"},
        {2, 2, "2 byte System Common message"},
        {3, 3, "3 byte System Common message"},
        {4, 3, "SysEx start/continue"},
        {5, 1, "1 byte System Common message/SysEx ends with following 1 byte"},
        {6, 2, "SysEx ends with following 2 bytes"},
        {7, 3, "SysEx ends with following 3 bytes"},
        {8, 3, "Note off"},
        {9, 3, "Note on"},
        {10, 3, "Poly keypress"},
        {11, 3, "Control change"},
        {12, 2, "Program change"},
        {13, 2, "Channel pressure"},
        {14, 3, "PitchBend change"},
        {15, 1, "Single Byte"},
        {16, 0, "unknown"},
        {0xFF, 0, "unknown"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CinDataLength(r.cin), r.length) << int(r.cin);
        EXPECT_EQ(std::string(CinName(r.cin)), r.name) << int(r.cin);
    }
}

// The argument is the number of bytes still to pack. A 7-byte SysEx asks with 7, 4 and 1 and gets
// 4, 4 and 5; exactly 3 left is already an end, and zero or less gives 0.
TEST(MidiPacketsTest, SysexRemainderPicksContinueOrTheEndOfItsLength) {
    const std::pair<int32_t, uint8_t> rows[] = {{100, 4}, {4, 4}, {3, 7}, {2, 6},
                                                {1, 5},   {0, 0}, {-1, 0}};
    for (const auto& [remaining, cin] : rows) {
        EXPECT_EQ(CinForSysexRemainder(remaining), cin) << remaining;
    }
}

TEST(MidiPacketsTest, CompleteSysexEndsAtItsFirstF7) {
    struct Row {
        std::vector<uint8_t> bytes;
        bool complete;
    };
    const Row rows[] = {
        {{0xF0, 0xF7}, true},
        {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, true},
        {{0xF0, 0x01, 0x02}, false},          // no end
        {{0xF0, 0x01, 0xF7, 0x02}, false},    // bytes after the end
        {{0xF0, 0xF7, 0xF7}, false},          // a second end
        {{0x01, 0xF7}, false},                // no start
        {{0xF0}, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(IsCompleteSysex(r.bytes.data(), static_cast<int32_t>(r.bytes.size())),
                  r.complete);
    }
    const uint8_t end[] = {0xF0, 0xF7};
    // The count of 2 would suit a valid message, so the null pointer alone must cause the refusal.
    EXPECT_FALSE(IsCompleteSysex(nullptr, 2));
    EXPECT_FALSE(IsCompleteSysex(end, 0));
    EXPECT_FALSE(IsCompleteSysex(end, -1));
}

// The first packet byte holds the channel in its high nibble and the CIN in its low one: 0x93
// gives 0x39. System messages have 0 in the high nibble.
TEST(MidiPacketsTest, ShortMessagesBecomeOnePacketAsGiven) {
    struct Row {
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> packet; // empty: refused
    };
    const Row rows[] = {
        {{0x93, 0x40, 0x7F}, {0x39, 0x93, 0x40, 0x7F}}, // note on, channel 4
        {{0x80, 0x40, 0x00}, {0x08, 0x80, 0x40, 0x00}},
        {{0xAF, 0x10, 0x20}, {0xFA, 0xAF, 0x10, 0x20}},
        {{0xB2, 0x07, 0x64}, {0x2B, 0xB2, 0x07, 0x64}},
        {{0xC5, 0x11}, {0x5C, 0xC5, 0x11, 0x00}},
        {{0xD0, 0x40}, {0x0D, 0xD0, 0x40, 0x00}},
        {{0xE1, 0x00, 0x40}, {0x1E, 0xE1, 0x00, 0x40}},
        {{0xF1, 0x23}, {0x02, 0xF1, 0x23, 0x00}},
        {{0xF2, 0x01, 0x02}, {0x03, 0xF2, 0x01, 0x02}},
        {{0xF3, 0x05}, {0x02, 0xF3, 0x05, 0x00}},
        {{0xF6}, {0x0F, 0xF6, 0x00, 0x00}},
        {{0xF8}, {0x0F, 0xF8, 0x00, 0x00}},
        {{0xFF}, {0x0F, 0xFF, 0x00, 0x00}},
        {{0x90, 0x40}, {0x09, 0x90, 0x40, 0x00}}, // short of a byte: packed as given
        {{0x40, 0x7F}, {}},                        // running status
        {{0xF7}, {}},                              // lone end of SysEx
        {{0xF0, 0x01, 0xF7}, {}},                  // SysEx is packed elsewhere
        {{0x90, 0x40, 0x7F, 0x00}, {}},            // more than one packet holds
        {{}, {}},
    };
    for (const Row& r : rows) {
        // The filler is not zero, so the zeros expected after a short message must have been
        // written by the call.
        uint8_t packet[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        const bool packed =
            PackShortMessage(r.bytes.data(), static_cast<uint32_t>(r.bytes.size()), packet);
        EXPECT_EQ(packed, !r.packet.empty());
        if (packed) {
            EXPECT_EQ(std::vector<uint8_t>(packet, packet + 4), r.packet);
        } else {
            EXPECT_EQ(packet[0], 0xEE); // untouched
        }
    }
}

// 0xF9 and 0xFD lie inside the range but must not be accepted, so a plain comparison with 0xF8
// would fail here.
TEST(MidiPacketsTest, RealTimeBytesAreTheSixThatDevicesSend) {
    std::vector<int> realTime;
    for (int b = 0; b < 256; ++b) {
        if (IsMidiRealTime(static_cast<uint8_t>(b))) {
            realTime.push_back(b);
        }
    }
    EXPECT_EQ(realTime, (std::vector<int>{0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF}));
}

} // namespace
