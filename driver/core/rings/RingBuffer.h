// A locked byte ring with a power-of-two size. A write always leaves at
// least one byte free; writes, reads and peeks are all or nothing.
#pragma once

#include "primitives/KernelPool.h"
#include "primitives/SpinLock.h"

class RingBuffer {
  public:
    KX_POOL_OBJECT

    RingBuffer() = default;
    virtual ~RingBuffer();

    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // True only when the ring is now created; fails when it already is, when
    // size is not a power of two, or when the lock or the buffer can't be had.
    virtual bool Create(uint32_t size);
    virtual bool IsCreated() const;
    // Copies count bytes only when count < FreeSpace; returns count, else 0.
    virtual uint32_t Write(uint32_t count, const uint8_t* data);
    // Copies and consumes count bytes only when that many are held; returns count, else 0.
    virtual uint32_t Read(uint32_t count, uint8_t* data);
    // Like Read, but consumes nothing.
    virtual uint32_t Peek(uint32_t count, uint8_t* data);
    virtual uint32_t FreeSpace(bool callerHoldsLock);
    // Bytes held, read without the lock.
    virtual uint32_t BytesAvailable() const;
    virtual uint32_t Size() const;
    virtual void Reset(bool callerHoldsLock);

  protected:
    // The helpers below expect the caller to hold _lock and the ring to be created.
    uint32_t FreeSpaceLocked() const { return _size - UsedLocked(); }
    uint32_t UsedLocked() const { return static_cast<uint32_t>(ReadNoFence(&_used)); }
    void SetUsedLocked(uint32_t used) { WriteNoFence(&_used, static_cast<LONG>(used)); }
    // Copies count bytes at the write index, in two pieces across the end.
    void CopyIn(uint32_t count, const uint8_t* data);
    // Copies count bytes from the read index; consumes them when asked.
    void CopyOut(uint32_t count, uint8_t* data, bool consume);
    void PutByte(uint8_t value);
    uint8_t TakeByte();
    uint8_t ByteAt(uint32_t offsetFromRead) const;
    void ClearLocked();

    uint8_t _created = 0;
    uint8_t* _buffer = nullptr;
    uint32_t _size = 0;
    uint32_t _mask = 0;
    // Changed only under the lock; read and written whole so that BytesAvailable may read
    // it without.
    LONG _used = 0;
    uint32_t _readIndex = 0;
    uint32_t _writeIndex = 0;
    SpinLock _lock;
};
