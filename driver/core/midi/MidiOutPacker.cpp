/*
 * Pack sends a request down one of two paths. Up to three bytes that neither start nor continue a
 * SysEx become a packet at once; everything else goes through the assembler, from which finished
 * messages are taken into the work buffer and cut into packets. An unfinished SysEx stays in the
 * assembler between calls, so requests must arrive in their sending order. The SysEx path needs a
 * successful Create first.
 */
#include "midi/MidiOutPacker.h"

#include "kplat/Trace.h"
#include "midi/MidiPackets.h"
#include "primitives/KernelPool.h"

namespace {

// Any difference means that the assembler discarded something between the two snapshots.
bool SameCounters(const SysexCounters& a, const SysexCounters& b) {
    return a.strayBytes == b.strayBytes && a.abortedMessages == b.abortedMessages &&
           a.overlongMessages == b.overlongMessages && a.evictedMessages == b.evictedMessages;
}

// Writes the packets of one complete SysEx; returns the bytes written.
uint32_t PackSysex(const uint8_t* message, uint32_t length, uint8_t* packets) {
    uint32_t written = 0;
    for (uint32_t at = 0; at < length; at += 3) {
        const uint32_t remaining = length - at;
        const uint32_t carried = remaining > 3 ? 3 : remaining;
        uint8_t* packet = packets + written;
        // The CIN depends on what is left, this packet included: 8 bytes leave 8, 5 and 2, giving
        // two continue packets and one that ends with two bytes, 12 packet bytes in all.
        packet[0] = CinForSysexRemainder(static_cast<int32_t>(remaining));
        for (uint32_t i = 0; i < 3; ++i) {
            // Unused places are set to zero so that no old buffer content is sent.
            packet[1 + i] = i < carried ? message[at + i] : 0;
        }
        written += kMidiPacketSize;
    }
    return written;
}

} // namespace

bool IsAudioBlockingSysex(const uint8_t* message, uint32_t length) {
    static constexpr uint8_t kHead[] = {0xF0, 0x00, 0x3A, 0x7C, 0x22};
    // Five head bytes, one free byte, 7A and the closing F7 make 8, the shortest possible match.
    // The check also covers the read of message[6] below.
    if (message == nullptr || length < 8 ||
        !IsCompleteSysex(message, static_cast<int32_t>(length))) {
        return false;
    }
    for (uint32_t i = 0; i < sizeof(kHead); ++i) {
        if (message[i] != kHead[i]) {
            return false;
        }
    }
    return message[6] == 0x7A;
}

MidiOutPacker::~MidiOutPacker() {
    Free();
}

// A second call without Free in between returns false and leaves the existing buffers alone.
bool MidiOutPacker::Create() {
    if (_message != nullptr) {
        return false;
    }
    _message = static_cast<uint8_t*>(PoolAllocate(kMaxMessage));
    if (_message == nullptr) {
        return false;
    }
    if (!_sysex.Create(kRingSize, kMaxMessage)) {
        // Gives the work buffer back, so a failed Create leaves nothing half built and can be
        // tried again.
        Free();
        return false;
    }
    return true;
}

void MidiOutPacker::Free() {
    _sysex.Free();
    PoolFree(_message);
    // Create takes a non-null pointer as already created, so it must be cleared here.
    _message = nullptr;
}

void MidiOutPacker::Reset() {
    _sysex.Reset();
}

// The result depends on the bytes already collected, so it must be asked anew before each Pack.
// With 10 bytes open and a request of 5 it is 30.
uint32_t MidiOutPacker::PacketBound(uint32_t count) const {
    // A message of L >= 2 bytes takes 4 * ceil(L / 3) <= 2 * L packet bytes;
    // the messages a request completes hold at most its bytes and the open ones.
    const uint64_t bytes = static_cast<uint64_t>(_sysex.OpenBytes()) + count;
    // A lone byte such as F8 still fills a whole packet, which doubling would not cover. The
    // 64-bit sum cannot wrap.
    const uint64_t bound = bytes * 2 < kMidiPacketSize ? kMidiPacketSize : bytes * 2;
    return bound > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<uint32_t>(bound);
}

MidiOutPackResult MidiOutPacker::Pack(const uint8_t* bytes, uint32_t count, uint8_t* packets,
                                      uint32_t capacity) {
    MidiOutPackResult result;
    if (bytes == nullptr || count == 0) {
        return result;
    }
    // Refused before any state changes, so the caller can repeat the same request with more room.
    if (packets == nullptr || capacity < PacketBound(count)) {
        result.status = STATUS_BUFFER_TOO_SMALL;
        return result;
    }
    const uint8_t first = bytes[0];
    // While a SysEx is open, data bytes and F7 belong to it. Another status byte in a short
    // request, such as F8, goes out as its own packet and leaves the collected bytes untouched.
    const bool continuesSysex =
        _sysex.IsCollecting() && (!IsMidiStatusByte(first) || first == kMidiSysexEnd);
    if (count <= 3 && first != kMidiSysexStart && !continuesSysex) {
        if (PackShortMessage(bytes, count, packets)) {
            result.packetBytes = kMidiPacketSize;
            result.messages = 1;
        } else {
            result.status = STATUS_INVALID_DEVICE_REQUEST; // no running status, no lone F7
        }
        return result;
    }
    if (_message == nullptr) {
        result.status = STATUS_INVALID_DEVICE_REQUEST;
        return result;
    }
    // A copy, not a reference, since the counters change while the request is processed.
    const SysexCounters before = _sysex.Counters();
    bool allSysex = true;
    // Chunks no longer than one message: collected messages are packed before
    // the ring could need their room.
    for (uint32_t at = 0; at < count; at += kMaxMessage) {
        // A request of 40000 bytes is taken as 16384, 16384 and 7232.
        const uint32_t chunk = count - at < kMaxMessage ? count - at : kMaxMessage;
        _sysex.Add(bytes + at, chunk);
        // The call stands left of the && so that it runs for every chunk, even after an earlier
        // one failed.
        allSysex = PackCompleteMessages(packets, result) && allSysex;
    }
    const SysexCounters& after = _sysex.Counters();
    if (after.overlongMessages != before.overlongMessages &&
        IsTraceworthyCount(after.overlongMessages)) {
        KPLAT_TRACE_WARNING("SysEx to send longer than %u bytes dropped (%u so far)", kMaxMessage,
                            after.overlongMessages);
    }
    if (!allSysex || !SameCounters(before, after)) {
        result.status = STATUS_INVALID_DEVICE_REQUEST;
    }
    return result;
}

// Empties the assembler of finished messages. One that is no complete SysEx is dropped and
// remembered in the return value, and the loop goes on with the next.
bool MidiOutPacker::PackCompleteMessages(uint8_t* packets, MidiOutPackResult& result) {
    bool allSysex = true;
    for (;;) {
        const uint32_t length = _sysex.TakeMessage(_message, kMaxMessage);
        if (length == 0) {
            return allSysex;
        }
        if (!IsCompleteSysex(_message, static_cast<int32_t>(length))) {
            allSysex = false;
            continue;
        }
        result.blockAudio = result.blockAudio || IsAudioBlockingSysex(_message, length);
        // Appends behind the packets already written. There is no room check here; Pack's
        // comparison with PacketBound has to cover all of them.
        result.packetBytes += PackSysex(_message, length, packets + result.packetBytes);
        ++result.messages;
    }
}
