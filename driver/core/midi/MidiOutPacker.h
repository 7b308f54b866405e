// Turns the MIDI bytes of render requests into USB-MIDI event packets. Short
// messages become one packet each; SysEx bytes are collected (a message may
// span requests) and every message completed by a request is packed, in order.
//
// Not locked: one owner (the thread that sends MIDI out) calls it, at
// IRQL <= DISPATCH_LEVEL.
#pragma once

#include <cstdint>

#include "kplat/Wdm.h"
#include "midi/SysexAssembler.h"

struct MidiOutPackResult {
    // STATUS_SUCCESS, or STATUS_INVALID_DEVICE_REQUEST when bytes of the
    // request could not be sent (a short message that is none, stray data
    // bytes, a partial or over-long SysEx dropped); the packets of its complete
    // messages are still written. STATUS_BUFFER_TOO_SMALL: packet room below
    // PacketBound, nothing taken.
    NTSTATUS status = STATUS_SUCCESS;
    uint32_t packetBytes = 0; // event-packet bytes written
    uint32_t messages = 0;    // messages packed
    bool blockAudio = false;  // one of them is the SysEx that blocks audio
};

// The SysEx that asks a device to run without audio: F0, the maker's id
// 00 3A 7C, 22, any byte, 7A, ... F7. Only the message's own bytes count.
bool IsAudioBlockingSysex(const uint8_t* message, uint32_t length);

class MidiOutPacker {
  public:
    static constexpr uint32_t kRingSize = 32768;
    static constexpr uint32_t kMaxMessage = 16384;

    MidiOutPacker() = default;
    ~MidiOutPacker();
    MidiOutPacker(const MidiOutPacker&) = delete;
    MidiOutPacker& operator=(const MidiOutPacker&) = delete;

    // The assembler and the one-message work buffer; false without memory.
    bool Create();
    void Free();
    // Drops collected SysEx bytes (a new session of the device).
    void Reset();

    // Packet bytes Pack may write for a request of count bytes.
    uint32_t PacketBound(uint32_t count) const;
    // One request's MIDI bytes; reads exactly count bytes and nothing when 0.
    MidiOutPackResult Pack(const uint8_t* bytes, uint32_t count, uint8_t* packets,
                           uint32_t capacity);

    const SysexAssembler& Sysex() const { return _sysex; }

  private:
    // Packs every message completed so far; false when one was not a SysEx.
    bool PackCompleteMessages(uint8_t* packets, MidiOutPackResult& result);

    SysexAssembler _sysex;
    uint8_t* _message = nullptr; // kMaxMessage bytes: the message being packed
};
