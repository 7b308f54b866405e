// Sorting of received USB-MIDI event packets: SysEx bytes to the SysEx
// assembler, every other message as its whole packet to the MIDI ring.
#pragma once

#include <cstdint>

class MidiRingBuffer;
class SysexAssembler;

struct MidiInParseResult {
    uint32_t packets = 0;        // whole packets looked at
    uint32_t queued = 0;         // packets queued in the MIDI ring
    uint32_t sysexPackets = 0;   // packets whose bytes went to the assembler
    uint32_t ignored = 0;        // packets carrying no message
    uint32_t ringDrops = 0;      // older packets dropped from the full ring
    uint32_t trailingBytes = 0;  // bytes after the last whole packet, dropped
    bool sysexDropped = false;   // a SysEx was dropped for its length
};

// One received transfer of byteCount bytes. Only whole packets are parsed; a
// transfer with trailing bytes is damaged, so the SysEx still open at its end
// is dropped rather than completed later with a piece missing. Packets whose
// CIN carries no data (0, 1) and CIN-5 packets of anything but F7, F6 or a
// real-time byte are ignored. The caller holds the lock that guards `sysex`;
// the ring takes its own. IRQL <= DISPATCH_LEVEL.
MidiInParseResult MidiInParse(const uint8_t* packets, uint32_t byteCount, MidiRingBuffer& ring,
                              SysexAssembler& sysex);
