// The byte ring of incoming USB-MIDI packets; also counts the status bytes
// (0x80 and above) it holds. Every operation runs under the ring's lock.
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

    // Status bytes currently held.
    int32_t StatusCount();

  private:
    int32_t _statusCount = 0;
};
