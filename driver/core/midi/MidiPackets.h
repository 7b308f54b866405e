// USB-MIDI 1.0 event packets: byte 0 holds the cable number (high nibble) and
// the code index number, CIN (low nibble); bytes 1..3 the MIDI bytes, zero
// where unused. Pure functions, callable at any IRQL.
#pragma once

#include <cstdint>

constexpr uint32_t kMidiPacketSize = 4;

// Code index numbers.
enum : uint8_t {
    kCinMiscellaneous = 0x0,
    kCinCableEvent = 0x1,
    kCinSystemCommon2 = 0x2,
    kCinSystemCommon3 = 0x3,
    kCinSysexContinue = 0x4,
    kCinSingleOrSysexEnd1 = 0x5,
    kCinSysexEnd2 = 0x6,
    kCinSysexEnd3 = 0x7,
    kCinNoteOff = 0x8,
    kCinNoteOn = 0x9,
    kCinPolyKeypress = 0xA,
    kCinControlChange = 0xB,
    kCinProgramChange = 0xC,
    kCinChannelPressure = 0xD,
    kCinPitchBend = 0xE,
    kCinSingleByte = 0xF,
};

constexpr uint8_t kMidiSysexStart = 0xF0;
constexpr uint8_t kMidiSysexEnd = 0xF7;
constexpr uint8_t kMidiTuneRequest = 0xF6;

inline bool IsMidiStatusByte(uint8_t value) {
    return value >= 0x80;
}

// The real-time bytes a device sends on its own: F8, FA, FB, FC, FE, FF.
bool IsMidiRealTime(uint8_t value);

// The low nibble of a channel status byte (0x80..0xEF), else 0.
uint8_t MidiChannelOf(uint8_t status);
// 0 below 0x80; the high nibble for channel messages; 2 for F1 and F3; 3 for
// F2; 15 (a single byte) for every other byte from F0.
uint8_t CinForStatus(uint8_t status);
// CIN of a SysEx packet with `remaining` message bytes still to pack:
// more than 3 -> 4, 3 -> 7, 2 -> 6, 1 -> 5, none -> 0.
uint8_t CinForSysexRemainder(int32_t remaining);
// MIDI bytes a packet of this CIN carries (0 for CIN 0, 1 and anything above 15).
uint32_t CinDataLength(uint8_t cin);
// Name of a CIN, for traces.
const char* CinName(uint8_t cin);
// True when bytes[0] is F0 and the first F7 after it is the last byte.
bool IsCompleteSysex(const uint8_t* bytes, int32_t count);

// The single packet of one short message of 1 to 3 bytes: the channel in the
// high nibble of channel messages, zero fill. False (packet untouched) for
// no bytes, more than 3, or a first byte that is no status byte or is F0 or F7.
bool PackShortMessage(const uint8_t* bytes, uint32_t count, uint8_t* packet);

// Trace helper for counted events on per-packet paths: true for the 1st, 2nd,
// 4th, 8th... occurrence, so a flood traces a handful of lines.
inline bool IsTraceworthyCount(uint32_t count) {
    return count != 0 && (count & (count - 1)) == 0;
}
