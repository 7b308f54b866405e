/*
 * Drives a simulated device as its streaming client, using internal control requests and a shared
 * buffer. StartDevice must succeed first, because it obtains the buffer and writes the header of
 * both halves: capture in the first, render in the second. For a pin the order is then Acquire,
 * Run, data transfer and Stop. Audio itself travels through the rings, while the requests carry
 * formats, pin numbers and byte counts.
 */
#include "simmachine/peers/AvStreamPeer.h"

#include "simmachine/peers/PeerMessages.h"

#include <cstring>

#include <kx/KxIoctl.h>
#include <kx/KxMessageHeader.h>
#include <kx/KxMessageIds.h>

namespace simm {

namespace {

// Counted in units of 100 ns; the negative sign is what makes it relative.
constexpr int64_t kRequestTimeout = -50000000; // 5 s, relative

} // namespace

IoResult AvStreamPeer::Internal(uint32_t code, const std::vector<uint8_t>& input,
                                size_t outputLength) {
    return _device.InternalDeviceControl(code, input, outputLength, kRequestTimeout);
}

IoResult AvStreamPeer::Message(uint32_t id, const std::vector<uint8_t>& payload,
                               size_t outputLength) {
    return Internal(KX_IOCTL_MESSAGE, MessageBytes(id, payload), outputLength);
}

NTSTATUS AvStreamPeer::StartDevice(uint32_t captureChannels, uint32_t renderChannels) {
    IoResult pid = Message(AVSM_GET_PID, {}, 16);
    if (pid.status != STATUS_SUCCESS)
        return pid.status;
    // The reply data follows 12 leading bytes: the product id takes 2 bytes here, and below a
    // 4-byte size is followed by an 8-byte address.
    std::memcpy(&_productId, pid.output.data() + 12, 2);
    IoResult shared = Message(AVSM_GET_SHARED_BUFFER, {}, 24);
    if (shared.status != STATUS_SUCCESS)
        return shared.status;
    uint64_t address = 0;
    std::memcpy(&_size, shared.output.data() + 12, 4);
    std::memcpy(&address, shared.output.data() + 16, 8);
    _buffer = reinterpret_cast<uint8_t*>(address);
    // The size is tested before the headers are written, because the second half begins at _size /
    // 2.
    if (_buffer == nullptr || _size < kAvStreamBufferSize)
        return STATUS_UNSUCCESSFUL;
    WriteAvStreamHeader(_buffer, captureChannels, captureChannels);
    WriteAvStreamHeader(_buffer + _size / 2, captureChannels, renderChannels);
    return STATUS_SUCCESS;
}

// Any pin other than the capture pin selects the second half.
AvStreamHalf AvStreamPeer::Half(uint32_t pin) const {
    return AvStreamHalf(_buffer + (pin == AVSM_AUDIO_CAPTURE_PIN ? 0 : _size / 2));
}

NTSTATUS AvStreamPeer::Acquire(uint32_t pin, uint32_t rate, uint32_t bits, uint32_t channels) {
    IoResult format = Message(AVSM_SET_FORMAT, Words({bits, rate, pin, channels}), 0);
    if (format.status != STATUS_SUCCESS)
        return format.status;
    // Runs between the accepted format and the ready message, so the device is told about a ring
    // that is already set up, and a refused format leaves the ring alone. The ring size uses the
    // channel count in the header from StartDevice, not the channels argument.
    Half(pin).PrepareRing(rate, bits, pin == AVSM_AUDIO_RENDER_PIN);
    return Message(AVSM_SHARED_BUFFER_READY, Words({pin}), 0).status;
}

NTSTATUS AvStreamPeer::Run(uint32_t pin) {
    // The render state is stored before the message goes out, here and in Stop. Capture has no
    // such state to set.
    if (pin == AVSM_AUDIO_RENDER_PIN)
        Half(pin).SetRenderState(3);
    return Message(AVSM_START, Words({pin}), 0).status;
}

NTSTATUS AvStreamPeer::Stop(uint32_t pin) {
    if (pin == AVSM_AUDIO_RENDER_PIN)
        Half(pin).SetRenderState(1);
    return Message(AVSM_STOP, Words({pin}), 0).status;
}

std::shared_ptr<PendingIo> AvStreamPeer::Render(const std::vector<uint8_t>& bytes) {
    // The audio and the new write index are in the ring before the request announces the byte
    // count. Room is not checked, so the caller must ensure it.
    Half(AVSM_AUDIO_RENDER_PIN).WriteRender(bytes.data(), bytes.size());
    return _device.InternalDeviceControlAsync(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER,
                                              Words({static_cast<uint32_t>(bytes.size())}), 0);
}

// Only issues the request; the bytes are fetched separately with ReadCapture.
std::shared_ptr<PendingIo> AvStreamPeer::WaitForCapture(uint32_t bytes) {
    return _device.InternalDeviceControlAsync(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD,
                                              Words({bytes}), 0);
}

std::vector<uint8_t> AvStreamPeer::ReadCapture(uint32_t bytes) {
    return Half(AVSM_AUDIO_CAPTURE_PIN).ReadCapture(bytes);
}

} // namespace simm
