// The ASIO area as the ASIO driver lays it out at createBuffers: header, descriptors,
// user records, host half-buffers and rings, and the host's side of the exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <kx/KxAsioBuffer.h>

namespace simm {

struct AsioLayoutRequest {
    std::vector<uint32_t> inputs;  // host channel numbers; none: one input for channel 0
    std::vector<uint32_t> outputs; // host channel numbers
    uint32_t bufferFrames = 512;
    uint32_t bits = 24;
    uint32_t sampleRate = 48000;
};

// Clears size bytes and writes the layout; false when it does not fit the area.
bool LayOutAsioArea(uint8_t* area, size_t size, const AsioLayoutRequest& request);

// The header and records of a laid-out area, read and written in place.
class AsioArea {
  public:
    explicit AsioArea(uint8_t* area) : _area(area) {}

    AsioBufferHeader Header() const;
    void SetHeader(const AsioBufferHeader& header);
    AsioInputChannelDescriptor Input(uint32_t i) const;
    AsioOutputChannelDescriptor Output(uint32_t o) const;
    void SetInput(uint32_t i, const AsioInputChannelDescriptor& d);
    void SetOutput(uint32_t o, const AsioOutputChannelDescriptor& d);
    AsioKernelChannelRecord KernelRecord(uint32_t index) const;
    uint32_t Word(uint32_t offset) const;
    void SetWord(uint32_t offset, uint32_t value);
    uint8_t* At(uint32_t offset) { return _area + offset; }

    // The host's timer tick: takes the pending quanta and, when there were any, the new
    // input of every ring (appended to received[i]); false when none was pending.
    bool TakeInput(std::vector<std::vector<uint8_t>>& received);
    // The host's buffer switch for one output: one half-buffer into its ring at writePos.
    void PutOutput(uint32_t o, const uint8_t* half);

  private:
    uint8_t* _area;
};

} // namespace simm
