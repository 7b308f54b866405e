// MIDI 1.0 messages and byte streams for tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace kxmidi {

using Bytes = std::vector<uint8_t>;

// Length of the message a status byte starts, as MIDI 1.0 defines it (SysEx: 0).
size_t ShortMessageLength(uint8_t status);
// F0, length - 2 data bytes drawn from seed, F7; length 1 gives a lone F0.
Bytes MakeSysex(size_t length, uint32_t seed);
// One message other than SysEx, of any status class, with its data bytes.
Bytes RandomShortMessage(std::mt19937& rng);
// count messages; about one in four a SysEx of 2 to maxSysex bytes.
std::vector<Bytes> RandomMessages(std::mt19937& rng, size_t count, size_t maxSysex);
// Random piece lengths (1 to maxPiece, each a multiple of unit) that sum to total,
// a multiple of unit.
std::vector<size_t> RandomCuts(std::mt19937& rng, size_t total, size_t maxPiece, size_t unit = 1);
// The event packets a USB-MIDI 1.0 device sends for one message on a cable:
// SysEx in 3-byte pieces (CIN 4, the end with CIN 5, 6 or 7), F6 with CIN 5,
// other system messages with CIN 2, 3 or 15, channel messages by their kind.
Bytes DeviceEventPackets(const Bytes& message, uint8_t cable = 0);
// The messages that are SysEx, and the others, each in their order.
std::vector<Bytes> SysexOnly(const std::vector<Bytes>& messages);
std::vector<Bytes> ShortOnly(const std::vector<Bytes>& messages);

} // namespace kxmidi
