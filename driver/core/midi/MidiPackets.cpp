/*
 * Stateless rules for USB-MIDI event packets: how a status byte or the rest of a SysEx maps to a
 * CIN, how many data bytes a CIN carries, and what counts as a complete message. Receiving uses
 * the lengths to unpack, sending uses the CIN choices to pack, so both directions depend on the
 * same tables.
 */
#include "midi/MidiPackets.h"

namespace {

constexpr const char* kCinNames[16] = {
    "Miscellaneous function codes (future)",
    "Cable events (future)",
    "2 byte System Common message",
    "3 byte System Common message",
    "SysEx start/continue",
    "1 byte System Common message/SysEx ends with following 1 byte",
    "SysEx ends with following 2 bytes",
    "SysEx ends with following 3 bytes",
    "Note off",
    "Note on",
    "Poly keypress",
    "Control change",
    "Program change",
    "Channel pressure",
    "PitchBend change",
    "Single Byte",
};

// Indexed by CIN. The zeros for 0 and 1 mean that no data is carried.
constexpr uint8_t kCinLengths[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};

} // namespace

// F9 and FD are undefined in MIDI and therefore not accepted.
bool IsMidiRealTime(uint8_t value) {
    switch (value) {
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
    case 0xFF:
        return true;
    default:
        return false;
    }
}

// Only 80 to EF carry a channel: 93 gives 3, while data bytes and system messages give 0.
uint8_t MidiChannelOf(uint8_t status) {
    return (status >= 0x80 && status <= 0xEF) ? static_cast<uint8_t>(status & 0x0F) : 0;
}

// For channel messages the CIN equals the high nibble, so 90 gives 9. F0 and F7 would fall to the
// single-byte default, which is why PackShortMessage rejects them first.
uint8_t CinForStatus(uint8_t status) {
    if (status < 0x80) {
        return 0;
    }
    if (status <= 0xEF) {
        return static_cast<uint8_t>(status >> 4);
    }
    switch (status) {
    case 0xF1:
    case 0xF3:
        return kCinSystemCommon2;
    case 0xF2:
        return kCinSystemCommon3;
    default:
        return kCinSingleByte;
    }
}

// Counts the bytes left including this packet's own; zero or less gives 0.
uint8_t CinForSysexRemainder(int32_t remaining) {
    if (remaining > 3) {
        return kCinSysexContinue;
    }
    switch (remaining) {
    case 3:
        return kCinSysexEnd3;
    case 2:
        return kCinSysexEnd2;
    case 1:
        return kCinSingleOrSysexEnd1;
    default:
        return 0;
    }
}

uint32_t CinDataLength(uint8_t cin) {
    return cin < 16 ? kCinLengths[cin] : 0;
}

const char* CinName(uint8_t cin) {
    return cin < 16 ? kCinNames[cin] : "unknown";
}

bool IsCompleteSysex(const uint8_t* bytes, int32_t count) {
    if (bytes == nullptr || count <= 0 || bytes[0] != kMidiSysexStart) {
        return false;
    }
    for (int32_t i = 1; i < count; ++i) {
        if (bytes[i] == kMidiSysexEnd) {
            // The first F7 decides: F0 01 F7 is complete, F0 01 F7 02 is not.
            return i == count - 1;
        }
    }
    return false;
}

bool PackShortMessage(const uint8_t* bytes, uint32_t count, uint8_t* packet) {
    if (bytes == nullptr || packet == nullptr || count == 0 || count > 3) {
        return false;
    }
    const uint8_t status = bytes[0];
    if (!IsMidiStatusByte(status) || status == kMidiSysexStart || status == kMidiSysexEnd) {
        return false;
    }
    packet[0] = static_cast<uint8_t>((MidiChannelOf(status) << 4) | CinForStatus(status));
    for (uint32_t i = 0; i < 3; ++i) {
        // Pads short messages with zeros: C0 07 becomes 0C C0 07 00.
        packet[1 + i] = i < count ? bytes[i] : 0;
    }
    return true;
}
