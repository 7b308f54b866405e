/*
 * Makes random MIDI messages and the forms in which they travel: cut into pieces or wrapped in
 * 4-byte USB-MIDI packets. Randomness comes from the caller's generator or seed, so a test can
 * repeat a run. ShortMessageLength sets the sizes for both RandomShortMessage and
 * DeviceEventPackets.
 */
#include "midi/MidiStreams.h"

namespace kxmidi {

size_t ShortMessageLength(uint8_t status) {
    // Data bytes, F0 and F7 start no message of fixed length.
    if (status < 0x80 || status == 0xF0 || status == 0xF7) {
        return 0;
    }
    if (status < 0xF0) {
        const uint8_t kind = status & 0xF0;
        return (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
    }
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    default:
        return 1;
    }
}

Bytes MakeSysex(size_t length, uint32_t seed) {
    Bytes message;
    if (length == 0) {
        return message;
    }
    message.push_back(0xF0);
    std::mt19937 rng(seed);
    // Starting at 2 leaves room for F0 and F7: length 5 gives three data bytes. The mask keeps
    // them below 0x80, so none reads as a status.
    for (size_t i = 2; i < length; ++i) {
        message.push_back(static_cast<uint8_t>(rng() & 0x7F));
    }
    if (length >= 2) {
        message.push_back(0xF7);
    }
    return message;
}

Bytes RandomShortMessage(std::mt19937& rng) {
    uint8_t status;
    do {
        status = static_cast<uint8_t>(0x80 | (rng() & 0x7F));
    } while (status == 0xF0 || status == 0xF7);
    Bytes message{status};
    for (size_t i = 1; i < ShortMessageLength(status); ++i) {
        message.push_back(static_cast<uint8_t>(rng() & 0x7F));
    }
    return message;
}

std::vector<Bytes> RandomMessages(std::mt19937& rng, size_t count, size_t maxSysex) {
    std::vector<Bytes> messages;
    for (size_t i = 0; i < count; ++i) {
        if (maxSysex >= 2 && rng() % 4 == 0) {
            // The modulo yields 0 to maxSysex - 2, so lengths run from 2 to maxSysex. The test
            // above keeps the divisor from being zero.
            messages.push_back(MakeSysex(2 + rng() % (maxSysex - 1), static_cast<uint32_t>(rng())));
        } else {
            messages.push_back(RandomShortMessage(rng));
        }
    }
    return messages;
}

std::vector<size_t> RandomCuts(std::mt19937& rng, size_t total, size_t maxPiece, size_t unit) {
    std::vector<size_t> pieces;
    // A maxPiece below unit still allows one unit, and unit must not be 0. With maxPiece 10 and
    // unit 4, pieces are 4 or 8 bytes, so a total of 20 may become 8, 8, 4.
    const size_t maxUnits = maxPiece / unit < 1 ? 1 : maxPiece / unit;
    for (size_t left = total; left > 0;) {
        size_t piece = unit * (1 + rng() % maxUnits);
        if (piece > left) {
            piece = left;
        }
        pieces.push_back(piece);
        left -= piece;
    }
    return pieces;
}

Bytes DeviceEventPackets(const Bytes& message, uint8_t cable) {
    Bytes packets;
    if (message.empty()) {
        return packets;
    }
    const uint8_t head = static_cast<uint8_t>(cable << 4);
    const uint8_t status = message[0];
    if (status == 0xF0) {
        for (size_t at = 0; at < message.size(); at += 3) {
            const size_t left = message.size() - at;
            const size_t carried = left > 3 ? 3 : left;
            // More than 3 bytes left means the SysEx goes on. Otherwise 4 + carried marks the end:
            // 7 bytes give CIN 4, 4, 5, and 6 bytes give 4, 7.
            packets.push_back(static_cast<uint8_t>(head | (left > 3 ? 0x4 : 0x4 + carried)));
            for (size_t i = 0; i < 3; ++i) {
                packets.push_back(i < carried ? message[at + i] : 0);
            }
        }
        return packets;
    }
    uint8_t cin;
    if (status < 0xF0) {
        cin = status >> 4;
    } else if (status == 0xF6) {
        cin = 0x5;
    } else {
        const size_t length = ShortMessageLength(status);
        cin = length == 2 ? 0x2 : length == 3 ? 0x3 : 0xF;
    }
    packets.push_back(static_cast<uint8_t>(head | cin));
    for (size_t i = 0; i < 3; ++i) {
        packets.push_back(i < message.size() ? message[i] : 0);
    }
    return packets;
}

std::vector<Bytes> SysexOnly(const std::vector<Bytes>& messages) {
    std::vector<Bytes> out;
    for (const Bytes& m : messages) {
        if (!m.empty() && m[0] == 0xF0) {
            out.push_back(m);
        }
    }
    return out;
}

// Empty messages are dropped here and in SysexOnly alike.
std::vector<Bytes> ShortOnly(const std::vector<Bytes>& messages) {
    std::vector<Bytes> out;
    for (const Bytes& m : messages) {
        if (!m.empty() && m[0] != 0xF0) {
            out.push_back(m);
        }
    }
    return out;
}

} // namespace kxmidi
