/*
 * Stores bytes in a circular pool buffer and changes its state under a spin lock. Create obtains
 * the lock and the buffer and sets _created last; before that, reads and writes move nothing.
 * Write, Read and Peek compare the amount with _used under the lock, then leave the copying to
 * CopyIn and CopyOut, which do not repeat the check. _used is kept apart from the indexes, so
 * equal indexes need no interpretation.
 */
#include "rings/RingBuffer.h"


#include "primitives/KernelPool.h"

namespace {

bool IsPowerOfTwo(uint32_t value) {
    // Subtracting 1 clears the lowest set bit and sets those below it: 8 & 7 is 0, but 12 & 11 is
    // 8.
    return value != 0 && (value & (value - 1)) == 0;
}

} // namespace

RingBuffer::~RingBuffer() {
    PoolFree(_buffer);
    _buffer = nullptr;
    _created = 0;
}

bool RingBuffer::Create(uint32_t size) {
    if (_created || !IsPowerOfTwo(size)) {
        return false;
    }
    // A lock left from an earlier Create that could not get its buffer is used again.
    if (!_lock.IsCreated() && !_lock.Create()) {
        return false;
    }
    uint8_t* buffer = static_cast<uint8_t*>(PoolAllocate(size));
    if (buffer == nullptr) {
        return false;
    }
    _buffer = buffer;
    _size = size;
    // For a power of two this mask replaces a modulo: with size 16, 18 & 15 = 2.
    _mask = size - 1;
    SetUsedLocked(0);
    _readIndex = 0;
    _writeIndex = 0;
    _created = 1;
    return true;
}

bool RingBuffer::IsCreated() const {
    return _created != 0;
}

uint32_t RingBuffer::Write(uint32_t count, const uint8_t* data) {
    if (!_created || data == nullptr || count == 0) {
        return 0;
    }
    _lock.Acquire();
    // Strictly less, so an empty ring of 16 takes at most 15 bytes.
    const bool fits = count < FreeSpaceLocked();
    if (fits) {
        CopyIn(count, data);
    }
    _lock.Release();
    return fits ? count : 0;
}

uint32_t RingBuffer::Read(uint32_t count, uint8_t* data) {
    if (!_created || data == nullptr || count == 0) {
        return 0;
    }
    // Cheap early refusal; the decision is taken again under the lock.
    if (UsedLocked() < count) {
        return 0;
    }
    _lock.Acquire();
    const bool held = UsedLocked() >= count;
    if (held) {
        CopyOut(count, data, true);
    }
    _lock.Release();
    return held ? count : 0;
}

uint32_t RingBuffer::Peek(uint32_t count, uint8_t* data) {
    if (!_created || data == nullptr || count == 0) {
        return 0;
    }
    _lock.Acquire();
    const bool held = UsedLocked() >= count;
    if (held) {
        CopyOut(count, data, false);
    }
    _lock.Release();
    return held ? count : 0;
}

uint32_t RingBuffer::FreeSpace(bool callerHoldsLock) {
    if (!_created) {
        return 0;
    }
    // A caller that holds the lock must say so, because acquiring it twice on one path would never
    // return.
    if (callerHoldsLock) {
        return FreeSpaceLocked();
    }
    _lock.Acquire();
    const uint32_t free = FreeSpaceLocked();
    _lock.Release();
    return free;
}

uint32_t RingBuffer::BytesAvailable() const {
    // Only a snapshot: another thread may change the count before the caller acts on it. It is 0
    // before creation.
    return UsedLocked();
}

uint32_t RingBuffer::Size() const {
    return _size;
}

void RingBuffer::Reset(bool callerHoldsLock) {
    if (!_created) {
        return;
    }
    if (callerHoldsLock) {
        ClearLocked();
        return;
    }
    _lock.Acquire();
    ClearLocked();
    _lock.Release();
}

void RingBuffer::ClearLocked() {
    SetUsedLocked(0);
    _readIndex = 0;
    _writeIndex = 0;
}

void RingBuffer::CopyIn(uint32_t count, const uint8_t* data) {
    const uint32_t toEnd = _size - _writeIndex;
    // With _size 16, _writeIndex 14 and 5 bytes, 2 go to the end and 3 to the start, and the index
    // becomes 19 & 15 = 3.
    const uint32_t first = count < toEnd ? count : toEnd;
    RtlCopyMemory(_buffer + _writeIndex, data, first);
    RtlCopyMemory(_buffer, data + first, count - first);
    _writeIndex = (_writeIndex + count) & _mask;
    SetUsedLocked(UsedLocked() + count);
}

void RingBuffer::CopyOut(uint32_t count, uint8_t* data, bool consume) {
    const uint32_t toEnd = _size - _readIndex;
    const uint32_t first = count < toEnd ? count : toEnd;
    RtlCopyMemory(data, _buffer + _readIndex, first);
    RtlCopyMemory(data + first, _buffer, count - first);
    if (consume) {
        _readIndex = (_readIndex + count) & _mask;
        SetUsedLocked(UsedLocked() - count);
    }
}

// Does not check for room: in a full ring it would overwrite the oldest unread byte.
void RingBuffer::PutByte(uint8_t value) {
    _buffer[_writeIndex] = value;
    _writeIndex = (_writeIndex + 1) & _mask;
    SetUsedLocked(UsedLocked() + 1);
}

// Needs at least one held byte; on an empty ring _used would fall to -1 and read back as a huge
// count.
uint8_t RingBuffer::TakeByte() {
    const uint8_t value = _buffer[_readIndex];
    _readIndex = (_readIndex + 1) & _mask;
    SetUsedLocked(UsedLocked() - 1);
    return value;
}

uint8_t RingBuffer::ByteAt(uint32_t offsetFromRead) const {
    // The mask carries the offset across the end; the caller keeps it below the held count, or the
    // byte is stale.
    return _buffer[(_readIndex + offsetFromRead) & _mask];
}
