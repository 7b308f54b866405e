// One half of the AvStreamBuffer as the AVStream driver writes it: the header at device
// start, the ring at a pin's stop -> acquire, and the pin's side of the ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <kx/KxAvStreamBuffer.h>

namespace simm {

// The header of one half, indexes and counters 0.
void WriteAvStreamHeader(uint8_t* half, uint32_t captureChannels, uint32_t channels);

class AvStreamHalf {
  public:
    explicit AvStreamHalf(uint8_t* half) : _half(half) {}

    AvStreamBufferHeader Header() const;
    void SetHeader(const AvStreamBufferHeader& header);
    AvStreamRingRecord Ring() const;
    void SetRing(const AvStreamRingRecord& ring);
    AvStreamKernelRecord KernelRecord() const;
    // Indexes to 0, the first ring record for the pin's format; a render ring is zeroed.
    void PrepareRing(uint32_t rate, uint32_t bits, bool render);
    void SetRenderState(uint32_t state);
    // The render pin's write: bytes at writeIndex, split at the ring's end.
    void WriteRender(const uint8_t* bytes, size_t count);
    // Bytes the render ring has room for (one byte stays free).
    uint32_t RenderRoom() const;
    // The capture pin's read of count bytes at readIndex.
    std::vector<uint8_t> ReadCapture(uint32_t count);
    uint32_t CaptureFilled() const;

  private:
    uint32_t Word(uint32_t offset) const;
    void SetWord(uint32_t offset, uint32_t value);
    uint8_t* _half;
};

} // namespace simm
