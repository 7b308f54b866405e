/*
 * Keeps a count of status bytes in step with the content of a byte ring. Bytes enter and leave one
 * at a time through the base ring's PutByte and TakeByte, so that each can be tested and
 * _statusCount changed under the same lock as the indexes. Byte calls and packet calls share one
 * stream, so packet boundaries hold only while users move whole packets.
 */
#include "rings/MidiRingBuffer.h"

namespace {

bool IsStatusByte(uint8_t value) {
    return value >= 0x80;
}

} // namespace

uint32_t MidiRingBuffer::Write(uint32_t count, const uint8_t* data) {
    if (!_created || data == nullptr || count == 0) {
        return 0;
    }
    _lock.Acquire();
    const bool fits = count < FreeSpaceLocked();
    if (fits) {
        for (uint32_t i = 0; i < count; ++i) {
            PutByte(data[i]);
            if (IsStatusByte(data[i])) {
                ++_statusCount;
            }
        }
    }
    _lock.Release();
    return fits ? count : 0;
}

uint32_t MidiRingBuffer::Read(uint32_t count, uint8_t* data) {
    if (!_created || data == nullptr || count == 0) {
        return 0;
    }
    _lock.Acquire();
    uint32_t read = 0;
    // The held count is tested before each byte because TakeCountedByte does not refuse an empty
    // ring.
    while (read < count && UsedLocked() > 0) {
        data[read++] = TakeCountedByte();
    }
    _lock.Release();
    return read;
}

uint32_t MidiRingBuffer::Peek(uint32_t count, uint8_t* data) {
    if (!_created || data == nullptr || count == 0) {
        return 0;
    }
    _lock.Acquire();
    const uint32_t held = UsedLocked();
    const uint32_t copied = count < held ? count : held;
    for (uint32_t i = 0; i < copied; ++i) {
        // Reads by offset, so the read index, the held count and _statusCount all stay as they
        // are.
        data[i] = ByteAt(i);
    }
    _lock.Release();
    return copied;
}

void MidiRingBuffer::Reset(bool callerHoldsLock) {
    if (!_created) {
        return;
    }
    // The spin lock is not recursive: acquiring it again for a caller that holds it would never
    // return.
    if (!callerHoldsLock) {
        _lock.Acquire();
    }
    ClearLocked();
    _statusCount = 0;
    if (!callerHoldsLock) {
        _lock.Release();
    }
}

int32_t MidiRingBuffer::StatusCount() {
    if (!_created) {
        return 0;
    }
    _lock.Acquire();
    const int32_t count = _statusCount;
    _lock.Release();
    return count;
}

uint32_t MidiRingBuffer::WritePacket(const uint8_t* packet) {
    if (!_created || packet == nullptr) {
        return 0;
    }
    _lock.Acquire();
    uint32_t dropped = 0;
    // Without this case the loop below would never end, since even an empty ring has only _size
    // bytes free.
    if (kPacketSize >= _size) {
        dropped = 1; // the ring can never hold a packet
    } else {
        // Oldest whole packets go until the new one fits (one byte stays free).
        while (kPacketSize >= FreeSpaceLocked()) {
            // With 16 bytes and 12 held, 4 are free, which is not more than 4; dropping one packet
            // leaves 8 free and the loop ends.
            for (uint32_t i = 0; i < kPacketSize && UsedLocked() > 0; ++i) {
                TakeCountedByte();
            }
            ++dropped;
        }
        for (uint32_t i = 0; i < kPacketSize; ++i) {
            PutByte(packet[i]);
            if (IsStatusByte(packet[i])) {
                ++_statusCount;
            }
        }
    }
    _droppedPackets += dropped;
    _lock.Release();
    return dropped;
}

bool MidiRingBuffer::ReadPacket(uint8_t* packet) {
    if (!_created || packet == nullptr) {
        return false;
    }
    _lock.Acquire();
    const bool held = UsedLocked() >= kPacketSize;
    if (held) {
        for (uint32_t i = 0; i < kPacketSize; ++i) {
            packet[i] = TakeCountedByte();
        }
    }
    _lock.Release();
    return held;
}

uint32_t MidiRingBuffer::DroppedPackets() {
    if (!_created) {
        return 0;
    }
    _lock.Acquire();
    const uint32_t dropped = _droppedPackets;
    _lock.Release();
    return dropped;
}

// Read, ReadPacket and the dropping in WritePacket all remove bytes here; calling TakeByte
// directly would leave _statusCount too high.
uint8_t MidiRingBuffer::TakeCountedByte() {
    const uint8_t value = TakeByte();
    if (IsStatusByte(value)) {
        --_statusCount;
    }
    return value;
}
