/*
 * Copies bytes in and out of a circular buffer whose indexes sit in a control block. The three
 * ways to attach memory first free the earlier attachment, then check or allocate what they need
 * and meet in Attach, which empties the ring. Free undoes this by the two ownership flags. Write
 * moves only writeIndex, while Read and Clear move only readIndex.
 */
#include "rings/PacketLengthRing.h"


#include "primitives/KernelPool.h"

PacketLengthRing::~PacketLengthRing() {
    Free();
}

// Expects non-null pointers, a nonzero size and no earlier attachment; with a size of 0, Position
// would divide by zero.
bool PacketLengthRing::Attach(PacketLengthRingControl* control, bool ownsControl, uint8_t* buffer,
                              bool ownsBuffer, uint32_t size) {
    _buffer = buffer;
    _ownsBuffer = ownsBuffer ? 1 : 0;
    _control = control;
    _ownsControl = ownsControl ? 1 : 0;
    _size = size;
    // Written for the holder of the control block; the arithmetic here uses _size instead.
    _control->size = size;
    _control->readIndex = 0;
    _control->writeIndex = 0;
    _valid = 1;
    return true;
}

bool PacketLengthRing::AttachBuffer(uint8_t* buffer, uint32_t size) {
    // Freeing comes before the checks, so a refused call also leaves the ring detached.
    Free();
    if (buffer == nullptr || size == 0) {
        return false;
    }
    auto* control =
        static_cast<PacketLengthRingControl*>(PoolAllocate(sizeof(PacketLengthRingControl)));
    if (control == nullptr) {
        return false;
    }
    return Attach(control, true, buffer, false, size);
}

bool PacketLengthRing::AttachBufferAndControl(PacketLengthRingControl* control, uint8_t* buffer,
                                              uint32_t size) {
    Free();
    if (control == nullptr || buffer == nullptr || size == 0) {
        return false;
    }
    return Attach(control, false, buffer, false, size);
}

bool PacketLengthRing::Allocate(uint32_t size) {
    Free();
    if (size == 0) {
        return false;
    }
    auto* buffer = static_cast<uint8_t*>(PoolAllocate(size));
    auto* control =
        static_cast<PacketLengthRingControl*>(PoolAllocate(sizeof(PacketLengthRingControl)));
    // Either allocation may have failed. PoolFree does nothing on null, so one branch releases
    // whichever succeeded.
    if (buffer == nullptr || control == nullptr) {
        PoolFree(buffer);
        PoolFree(control);
        return false;
    }
    return Attach(control, true, buffer, true, size);
}

void PacketLengthRing::Free() {
    if (_ownsBuffer) {
        PoolFree(_buffer);
    }
    if (_ownsControl) {
        PoolFree(_control);
    }
    // Clearing the pointers and flags lets Free run again, as it does from the destructor, without
    // releasing anything twice.
    _buffer = nullptr;
    _control = nullptr;
    _ownsBuffer = 0;
    _ownsControl = 0;
    _size = 0;
    _valid = 0;
}

uint32_t PacketLengthRing::HeldBetween(uint32_t read, uint32_t write) const {
    // Equal positions mean empty. With _size 10, read 8 and write 3 the data wraps: 10 - (8 - 3) =
    // 5 bytes, at 8, 9, 0, 1 and 2.
    return write >= read ? write - read : _size - (read - write);
}

uint32_t PacketLengthRing::BytesHeld() const {
    if (!Usable()) {
        return 0;
    }
    return HeldBetween(Position(_control->readIndex), Position(_control->writeIndex));
}

uint32_t PacketLengthRing::Write(uint32_t count, const uint8_t* data) {
    if (!Usable() || data == nullptr || count == 0) {
        return 0;
    }
    const uint32_t write = Position(_control->writeIndex);
    const uint32_t held = HeldBetween(Position(_control->readIndex), write);
    // One byte stays unused, because a completely full ring would have equal positions and look
    // empty. held is at most _size - 1, so the subtraction cannot wrap.
    if (count > _size - 1 - held) {
        return 0;
    }
    const uint32_t toEnd = _size - write;
    const uint32_t first = count < toEnd ? count : toEnd;
    const uint32_t second = count - first;
    RtlCopyMemory(_buffer + write, data, first);
    RtlCopyMemory(_buffer, data + first, second);
    // In a ring of 10 with write at 8, 2 bytes store index 10, which Position later turns into 0;
    // 5 bytes put 2 at the end and 3 at the start, and store 3.
    _control->writeIndex = second == 0 ? write + first : second;
    return count;
}

uint32_t PacketLengthRing::Read(uint32_t count, uint8_t* data) {
    if (!Usable() || data == nullptr || count == 0) {
        return 0;
    }
    const uint32_t read = Position(_control->readIndex);
    const uint32_t held = HeldBetween(read, Position(_control->writeIndex));
    const uint32_t n = count < held ? count : held;
    if (n == 0) {
        return 0;
    }
    const uint32_t toEnd = _size - read;
    const uint32_t first = n < toEnd ? n : toEnd;
    const uint32_t second = n - first;
    RtlCopyMemory(data, _buffer + read, first);
    RtlCopyMemory(data + first, _buffer, second);
    _control->readIndex = second == 0 ? read + first : second;
    return n;
}

bool PacketLengthRing::IsFull() const {
    if (!Usable()) {
        return false;
    }
    return BytesHeld() == _size - 1;
}

// A ring with nothing attached reports false here and in IsFull, so false does not prove that
// bytes are held.
bool PacketLengthRing::IsEmpty() const {
    if (!Usable()) {
        return false;
    }
    return BytesHeld() == 0;
}

void PacketLengthRing::Clear() {
    if (!Usable()) {
        return;
    }
    // Discards by moving the read index up to the write index; the old bytes stay in the buffer.
    _control->readIndex = _control->writeIndex;
}
