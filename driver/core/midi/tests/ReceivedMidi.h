// The receiving side of the tests: sorts transfers with MidiInParse and takes
// what the MIDI ring and the SysEx assembler hold, as a reader of them would.
#pragma once

#include <cstdint>
#include <vector>

#include "midi/MidiInParse.h"
#include "midi/MidiPackets.h"
#include "midi/MidiStreams.h"
#include "midi/SysexAssembler.h"
#include "rings/MidiRingBuffer.h"

class ReceivedMidi {
  public:
    explicit ReceivedMidi(uint32_t ringSize = 1u << 16) {
        _ring.Create(ringSize);
        _sysex.Create(32768, 16384);
    }

    MidiInParseResult Receive(const kxmidi::Bytes& transfer) {
        return Receive(transfer.data(), static_cast<uint32_t>(transfer.size()));
    }
    MidiInParseResult Receive(const uint8_t* bytes, uint32_t count) {
        const MidiInParseResult result = MidiInParse(bytes, count, _ring, _sysex);
        Take();
        return result;
    }
    // Moves what is complete into the lists below.
    void Take() {
        uint8_t packet[4];
        while (_ring.ReadPacket(packet)) {
            shortMessages.emplace_back(packet + 1, packet + 1 + CinDataLength(packet[0] & 0x0F));
        }
        kxmidi::Bytes buffer(16384);
        while (uint32_t n = _sysex.TakeMessage(buffer.data(), 16384)) {
            sysex.emplace_back(buffer.begin(), buffer.begin() + n);
        }
    }

    MidiRingBuffer& Ring() { return _ring; }
    SysexAssembler& Sysex() { return _sysex; }

    std::vector<kxmidi::Bytes> shortMessages;
    std::vector<kxmidi::Bytes> sysex;

  private:
    MidiRingBuffer _ring;
    SysexAssembler _sysex;
};
