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
    while (read < count && UsedLocked() > 0) {
        const uint8_t value = TakeByte();
        if (IsStatusByte(value)) {
            --_statusCount;
        }
        data[read++] = value;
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
        data[i] = ByteAt(i);
    }
    _lock.Release();
    return copied;
}

void MidiRingBuffer::Reset(bool callerHoldsLock) {
    if (!_created) {
        return;
    }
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
