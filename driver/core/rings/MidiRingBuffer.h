// The byte ring of incoming USB-MIDI packets; also counts the status bytes
// (0x80 and above) it holds. Every operation runs under the ring's lock, so
// any of them may be called at IRQL <= DISPATCH_LEVEL.
#pragma once


#include "rings/RingBuffer.h"

class MidiRingBuffer : public RingBuffer {
  public:
    MidiRingBuffer() = default;
    ~MidiRingBuffer() override = default;

    // All or nothing, under the rule of RingBuffer::Write (count < free space).
    uint32_t Write(uint32_t count, const uint8_t* data) override;
    // Up to count bytes, as many as are held; returns the number read.
    uint32_t Read(uint32_t count, uint8_t* data) override;
    // Up to count bytes, as many as are held, without consuming them.
    uint32_t Peek(uint32_t count, uint8_t* data) override;
    void Reset(bool callerHoldsLock) override;

    static constexpr uint32_t kPacketSize = 4;

    // Queues one event packet of kPacketSize bytes. A full ring makes room by
    // dropping its oldest whole packets, so a packet not yet taken is never
    // overwritten in part; a ring too small for any packet drops the new one.
    // Returns the packets dropped (each also counted in DroppedPackets).
    uint32_t WritePacket(const uint8_t* packet);
    // Takes the oldest packet, only when a whole one is held.
    bool ReadPacket(uint8_t* packet);
    // Packets dropped for room since creation (Reset keeps the count).
    uint32_t DroppedPackets();

    // Status bytes currently held.
    int32_t StatusCount();

  private:
    uint8_t TakeCountedByte();

    int32_t _statusCount = 0;    // guarded by _lock
    uint32_t _droppedPackets = 0; // guarded by _lock
};
