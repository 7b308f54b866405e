// The AVStream driver's side of a device on the internal path: the product id and the
// buffer at device start, both half headers, and per audio pin the format, the ring,
// the announcement, start and stop; render writes with their stream pointers and capture
// reads with their thresholds, both kept pending by the device driver.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "simmachine/Machine.h"
#include "simmachine/peers/AvStreamHalf.h"

namespace simm {

class AvStreamPeer {
  public:
    explicit AvStreamPeer(Device& device) : _device(device) {}

    // AVSM_GET_PID and AVSM_GET_SHARED_BUFFER, then both headers.
    NTSTATUS StartDevice(uint32_t captureChannels, uint32_t renderChannels);
    IoResult Message(uint32_t id, const std::vector<uint8_t>& payload, size_t outputLength);
    // Stop -> acquire: AVSM_SET_FORMAT, the ring, AVSM_SHARED_BUFFER_READY.
    NTSTATUS Acquire(uint32_t pin, uint32_t rate, uint32_t bits, uint32_t channels);
    NTSTATUS Run(uint32_t pin);  // AVSM_START, render state 3 for the render pin
    NTSTATUS Stop(uint32_t pin); // AVSM_STOP, render state 1 for the render pin
    // Writes into the render ring and sends its stream pointer.
    std::shared_ptr<PendingIo> Render(const std::vector<uint8_t>& bytes);
    // Parks a capture threshold of bytes.
    std::shared_ptr<PendingIo> WaitForCapture(uint32_t bytes);
    std::vector<uint8_t> ReadCapture(uint32_t bytes);
    IoResult Internal(uint32_t code, const std::vector<uint8_t>& input, size_t outputLength);

    uint16_t ProductId() const { return _productId; }
    uint8_t* Buffer() const { return _buffer; }
    uint32_t BufferSize() const { return _size; }
    AvStreamHalf Half(uint32_t pin) const;

  private:
    Device& _device;
    uint16_t _productId = 0;
    uint8_t* _buffer = nullptr;
    uint32_t _size = 0;
};

} // namespace simm
