/*
 * Walks a received transfer packet by packet and lets the low four bits of the header byte decide
 * where each one goes: its data bytes to the SysEx assembler, the whole packet to the ring, or
 * nowhere. Each whole packet is counted in exactly one of sysexPackets, queued and ignored. Damage
 * and drops are reported after the loop, once per transfer.
 */
#include "midi/MidiInParse.h"

#include "kplat/Trace.h"
#include "midi/MidiPackets.h"
#include "midi/SysexAssembler.h"
#include "rings/MidiRingBuffer.h"

namespace {

// The CIN-5 bytes that are whole messages of their own.
bool IsSingleByteMessage(uint8_t value) {
    return value == kMidiTuneRequest || IsMidiRealTime(value);
}

} // namespace

MidiInParseResult MidiInParse(const uint8_t* packets, uint32_t byteCount, MidiRingBuffer& ring,
                              SysexAssembler& sysex) {
    MidiInParseResult result;
    if (packets == nullptr) {
        return result;
    }
    // The assembler's counters run on across transfers, so only the difference to this value tells
    // whether the present transfer caused a drop.
    const uint32_t overlongBefore = sysex.Counters().overlongMessages;
    const uint32_t whole = byteCount / kMidiPacketSize;
    for (uint32_t n = 0; n < whole; ++n) {
        const uint8_t* packet = packets + n * kMidiPacketSize;
        const uint8_t cin = packet[0] & 0x0F;
        bool toRing = false;
        uint32_t sysexBytes = 0;
        switch (cin) {
        case kCinMiscellaneous:
        case kCinCableEvent:
            break;
        case kCinSingleOrSysexEnd1:
            // This CIN has two meanings: the last byte of a SysEx, or a message of one byte. Only
            // the data byte tells them apart.
            if (packet[1] == kMidiSysexEnd) {
                sysexBytes = 1;
            } else {
                toRing = IsSingleByteMessage(packet[1]);
            }
            break;
        case kCinSysexContinue:
        case kCinSysexEnd2:
        case kCinSysexEnd3:
            sysexBytes = CinDataLength(cin);
            break;
        default:
            toRing = true;
            break;
        }
        if (sysexBytes != 0) {
            sysex.Add(packet + 1, sysexBytes);
            ++result.sysexPackets;
        } else if (toRing) {
            result.ringDrops += ring.WritePacket(packet);
            ++result.queued;
        } else {
            ++result.ignored;
        }
    }
    result.packets = whole;
    // For example, 10 bytes give two packets and 2 trailing bytes.
    result.trailingBytes = byteCount % kMidiPacketSize;
    if (result.trailingBytes != 0) {
        sysex.DropOpenMessage();
        KPLAT_TRACE_WARNING("transfer of %u bytes is no whole number of packets", byteCount);
    }
    const uint32_t overlong = sysex.Counters().overlongMessages;
    result.sysexDropped = overlong != overlongBefore;
    // The running total, not this transfer's share, decides whether to trace, which keeps repeated
    // drops from flooding the log.
    if (result.sysexDropped && IsTraceworthyCount(overlong)) {
        KPLAT_TRACE_WARNING("received SysEx longer than the limit dropped (%u so far)", overlong);
    }
    if (result.ringDrops != 0) {
        const uint32_t dropped = ring.DroppedPackets();
        if (IsTraceworthyCount(dropped)) {
            KPLAT_TRACE_WARNING("MIDI ring full: oldest packets dropped (%u so far)", dropped);
        }
    }
    return result;
}
