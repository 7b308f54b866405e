// A ring in which SysEx messages are collected byte by byte. Complete
// messages, each F0..F7, lie one after the other from the read index; the
// message being collected follows them. Messages are taken oldest first.
//
// Not locked: the owner guards each assembler with its own lock (any IRQL
// <= DISPATCH_LEVEL, no allocation outside Create).
#pragma once

#include <cstdint>

// Counts of what the assembler could not keep (never cleared).
struct SysexCounters {
    uint32_t strayBytes = 0;       // data bytes or F7 outside a message, other status
                                   // bytes, and the rest of a message dropped for length
    uint32_t abortedMessages = 0;  // partial messages ended by F0 or another status byte
    uint32_t overlongMessages = 0; // messages longer than the limit, dropped whole
    uint32_t evictedMessages = 0;  // complete messages not yet taken, dropped for room
};

class SysexAssembler {
  public:
    SysexAssembler() = default;
    ~SysexAssembler();
    SysexAssembler(const SysexAssembler&) = delete;
    SysexAssembler& operator=(const SysexAssembler&) = delete;

    // A ring of `size` bytes from the pool; messages longer than maxMessage
    // bytes (at most size) are dropped whole. False when it already exists,
    // for a size of 0, or without memory.
    bool Create(uint32_t size, uint32_t maxMessage);
    void Free();
    bool IsCreated() const { return _buffer != nullptr; }
    // Drops every message, the one being collected too; the counters stay.
    void Reset();

    // Collects bytes: F0 opens a message (dropping a partial one), data bytes
    // and F7 go into an open message, F7 completes it, any other status byte
    // drops the partial message. Room for a new byte is made by dropping the
    // oldest complete messages. False when a message was dropped for its
    // length during this call; true also without a buffer or bytes.
    bool Add(const uint8_t* bytes, uint32_t count);

    // Length of the complete message that begins at index; copies up to
    // capacity bytes of it when destination is not null. 0 when no complete
    // message begins there.
    uint32_t CopyMessage(uint32_t index, uint8_t* destination, uint32_t capacity) const;
    // Copies the oldest complete message and drops it from the ring; returns
    // its length, 0 when none is complete. A message longer than capacity is
    // dropped (counted as over-long) and the next one taken instead.
    uint32_t TakeMessage(uint8_t* destination, uint32_t capacity);
    // Drops the message being collected, counting it as aborted.
    void DropOpenMessage();

    // A message is open, or the rest of an over-long one is being skipped.
    bool IsCollecting() const { return _messageStart >= 0 || _skipping; }
    uint32_t ReadIndex() const { return _readIndex; }
    uint32_t WriteIndex() const { return _writeIndex; }
    int32_t MessageStart() const { return _messageStart; }
    // Bytes of complete messages not yet taken.
    uint32_t CompleteBytes() const { return _completeBytes; }
    uint32_t OpenBytes() const { return _openBytes; }
    const SysexCounters& Counters() const { return _counters; }

  private:
    // Stores one byte of the open message; false when the message was dropped instead.
    bool StoreOpenByte(uint8_t value);
    void DropOpen();
    void EvictOldest();
    uint32_t Advance(uint32_t index, uint32_t by) const;

    uint8_t* _buffer = nullptr;
    uint32_t _size = 0;
    uint32_t _maxMessage = 0;
    uint32_t _writeIndex = 0;
    int32_t _messageStart = -1; // index of the open message's F0, -1 when none
    uint32_t _readIndex = 0;    // F0 of the oldest complete message
    uint32_t _completeBytes = 0;
    uint32_t _openBytes = 0;
    bool _skipping = false;     // inside a message dropped for its length
    SysexCounters _counters;
};
