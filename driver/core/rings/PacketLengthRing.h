// An unlocked byte ring whose indexes live in a separate control block, so
// that the block may belong to the caller. It holds at most size - 1 bytes.
// An index may equal size, which is the same position as 0. Users serialise
// access themselves.
#pragma once


#include "primitives/KernelPool.h"

struct PacketLengthRingControl {
    uint32_t size;
    uint32_t readIndex;
    uint32_t writeIndex;
};

static_assert(sizeof(PacketLengthRingControl) == 12);
static_assert(offsetof(PacketLengthRingControl, size) == 0);
static_assert(offsetof(PacketLengthRingControl, readIndex) == 4);
static_assert(offsetof(PacketLengthRingControl, writeIndex) == 8);

class PacketLengthRing {
  public:
    KX_POOL_OBJECT

    PacketLengthRing() = default;
    virtual ~PacketLengthRing();

    PacketLengthRing(const PacketLengthRing&) = delete;
    PacketLengthRing& operator=(const PacketLengthRing&) = delete;

    // Every attachment first releases the previous one.
    // The caller's buffer with a control block of the ring's own.
    virtual bool AttachBuffer(uint8_t* buffer, uint32_t size);
    // The caller's buffer and control block; the block is reset.
    virtual bool AttachBufferAndControl(PacketLengthRingControl* control, uint8_t* buffer,
                                        uint32_t size);
    // A buffer and a control block of the ring's own.
    virtual bool Allocate(uint32_t size);
    // Frees what the ring allocated and forgets the attachment.
    virtual void Free();
    // All or nothing: copies count bytes only when count <= size - 1 - held.
    virtual uint32_t Write(uint32_t count, const uint8_t* data);
    // Copies and consumes min(count, held) bytes; returns that number.
    virtual uint32_t Read(uint32_t count, uint8_t* data);
    virtual bool IsFull() const;
    virtual bool IsEmpty() const;
    virtual void Clear();

    uint32_t BytesHeld() const;
    bool IsValid() const { return _valid != 0; }

  private:
    bool Attach(PacketLengthRingControl* control, bool ownsControl, uint8_t* buffer,
                bool ownsBuffer, uint32_t size);
    bool Usable() const { return _valid && _buffer != nullptr && _control != nullptr; }
    // Position 0..size-1 of a stored index (size itself stands for 0).
    uint32_t Position(uint32_t index) const { return index % _size; }
    uint32_t HeldBetween(uint32_t read, uint32_t write) const;

    uint8_t _valid = 0;
    uint8_t _ownsBuffer = 0;
    uint8_t _ownsControl = 0;
    uint8_t* _buffer = nullptr;
    PacketLengthRingControl* _control = nullptr;
    // The ring's own copy of the size: a caller's control block cannot widen it.
    uint32_t _size = 0;
};
