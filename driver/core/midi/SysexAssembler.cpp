/*
 * Collects SysEx messages in a ring shared by finished messages and the one still arriving. Add
 * feeds bytes through StoreOpenByte, which puts them behind the finished region; F7 turns the open
 * bytes into finished ones, and TakeMessage removes messages from the front. When the ring is
 * full, finished messages give way to the open one. The byte counts, not the indexes, tell a full
 * ring from an empty one. The owner's lock has to cover these calls.
 */
#include "midi/SysexAssembler.h"

#include "midi/MidiPackets.h"
#include "primitives/KernelPool.h"

SysexAssembler::~SysexAssembler() {
    Free();
}

bool SysexAssembler::Create(uint32_t size, uint32_t maxMessage) {
    if (_buffer != nullptr || size == 0) {
        return false;
    }
    uint8_t* buffer = static_cast<uint8_t*>(PoolAllocate(size));
    if (buffer == nullptr) {
        return false;
    }
    _buffer = buffer;
    _size = size;
    // A limit of 0 or one above the ring size becomes the ring size, so a message can't outgrow
    // the ring.
    _maxMessage = (maxMessage == 0 || maxMessage > size) ? size : maxMessage;
    Reset();
    return true;
}

void SysexAssembler::Free() {
    PoolFree(_buffer);
    _buffer = nullptr;
    _size = 0;
    _maxMessage = 0;
    Reset();
}

void SysexAssembler::Reset() {
    _writeIndex = 0;
    _messageStart = -1;
    _readIndex = 0;
    _completeBytes = 0;
    _openBytes = 0;
    _skipping = false;
}

bool SysexAssembler::Add(const uint8_t* bytes, uint32_t count) {
    if (_buffer == nullptr || bytes == nullptr) {
        return true;
    }
    bool kept = true;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t value = bytes[i];
        if (!IsMidiStatusByte(value)) {
            if (_messageStart >= 0) {
                // The store stands before && so that it still runs when an earlier message has
                // already made kept false.
                kept = StoreOpenByte(value) && kept;
            } else {
                ++_counters.strayBytes;
            }
        } else if (value == kMidiSysexStart) {
            if (_messageStart >= 0) {
                DropOpen();
                ++_counters.abortedMessages;
            }
            _skipping = false;
            _messageStart = static_cast<int32_t>(_writeIndex);
            kept = StoreOpenByte(value) && kept;
        } else if (value == kMidiSysexEnd) {
            if (_messageStart >= 0) {
                if (StoreOpenByte(value)) {
                    // Finishing a message moves no data: its bytes already lie right behind the
                    // finished region, so adding to the count is enough.
                    _completeBytes += _openBytes;
                    _openBytes = 0;
                    _messageStart = -1;
                } else {
                    kept = false;
                }
            } else {
                ++_counters.strayBytes;
            }
            _skipping = false;
        } else {
            // Real-time bytes such as F8 end up here too, so one fed in the middle of a message
            // aborts it.
            if (_messageStart >= 0) {
                DropOpen();
                ++_counters.abortedMessages;
            }
            ++_counters.strayBytes;
            _skipping = false;
        }
    }
    return kept;
}

bool SysexAssembler::StoreOpenByte(uint8_t value) {
    if (_openBytes + 1 > _maxMessage) {
        DropOpen();
        ++_counters.overlongMessages;
        ++_counters.strayBytes;
        // If the byte that broke the limit is F7, the message ends with it and nothing is left to
        // skip.
        _skipping = value != kMidiSysexEnd;
        return false;
    }
    // Evicts whole messages until one byte fits. In a ring of 8 with 5 finished and 3 open bytes,
    // evicting a message of 3 leaves 2 + 3 and room for 3 more.
    while (_completeBytes + _openBytes >= _size && _completeBytes > 0) {
        EvictOldest();
    }
    if (_completeBytes + _openBytes >= _size) {
        // Only reachable when the limit equals the ring: the message caught up with its start.
        DropOpen();
        ++_counters.overlongMessages;
        _skipping = value != kMidiSysexEnd;
        return false;
    }
    _buffer[_writeIndex] = value;
    _writeIndex = Advance(_writeIndex, 1);
    ++_openBytes;
    return true;
}

// Moves the write index back to the F0, so the next message again starts directly behind the
// finished ones. An open message from index 8 in a ring of 10 with 4 bytes has its write index at
// 2, which returns to 8.
void SysexAssembler::DropOpen() {
    if (_messageStart >= 0) {
        _writeIndex = static_cast<uint32_t>(_messageStart);
    }
    _openBytes = 0;
    _messageStart = -1;
}

void SysexAssembler::DropOpenMessage() {
    if (_messageStart >= 0) {
        DropOpen();
        ++_counters.abortedMessages;
    }
    _skipping = false;
}

void SysexAssembler::EvictOldest() {
    const uint32_t length = CopyMessage(_readIndex, nullptr, 0);
    // The complete region always starts with a whole message; length 0 would
    // mean the region is broken, so drop all of it rather than loop.
    const uint32_t dropped = length != 0 ? length : _completeBytes;
    _readIndex = Advance(_readIndex, dropped);
    _completeBytes -= dropped;
    ++_counters.evictedMessages;
}

uint32_t SysexAssembler::CopyMessage(uint32_t index, uint8_t* destination,
                                     uint32_t capacity) const {
    if (_buffer == nullptr || index >= _size) {
        return 0;
    }
    // Distance from the read index across the wrap: with size 8, read index 6 and index 1 it is 1
    // + 8 - 6 = 3.
    const uint32_t offset = index >= _readIndex ? index - _readIndex : index + _size - _readIndex;
    if (offset >= _completeBytes) {
        return 0;
    }
    const uint32_t limit = _completeBytes - offset;
    uint32_t at = index;
    for (uint32_t count = 0; count < limit;) {
        const uint8_t value = _buffer[at];
        if (destination != nullptr && count < capacity) {
            destination[count] = value;
        }
        ++count;
        if (value == kMidiSysexEnd) {
            // The full length is returned even if capacity cut the copy short, so a null
            // destination can be used to measure.
            return count;
        }
        at = Advance(at, 1);
    }
    return 0; // no F7 before the end of the complete messages: no message begins here
}

// Measures first, then copies. A message that doesn't fit is removed as well, so the loop shrinks
// the finished region and comes to an end.
uint32_t SysexAssembler::TakeMessage(uint8_t* destination, uint32_t capacity) {
    for (;;) {
        const uint32_t length = CopyMessage(_readIndex, nullptr, 0);
        if (length == 0) {
            return 0;
        }
        const bool fits = destination != nullptr && length <= capacity;
        if (fits) {
            CopyMessage(_readIndex, destination, capacity);
        } else {
            ++_counters.overlongMessages;
        }
        _readIndex = Advance(_readIndex, length);
        _completeBytes -= length;
        if (fits) {
            return length;
        }
    }
}

// Wraps by comparing with the distance to the end, so index + by can't overflow. With size 8,
// index 6 and by 3 the distance is 2 and the result 1. by must not exceed the size.
uint32_t SysexAssembler::Advance(uint32_t index, uint32_t by) const {
    const uint32_t toEnd = _size - index;
    return by < toEnd ? index + by : by - toEnd;
}
