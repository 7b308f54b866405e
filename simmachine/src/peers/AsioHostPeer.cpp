/*
 * Acts as the user-side audio host of a simulated device, trading buffers with it through a shared
 * area. The expected order is Open, GetSharedBuffer, LayOut, Ready, Start, repeated Tick, Stop and
 * Close. Start and Tick refuse to work until the ack word in the header is nonzero, and the code
 * here only reads that word. Tick drains input into received and produces output at the pace at
 * which input arrives.
 */
#include "simmachine/peers/AsioHostPeer.h"

#include "simmachine/peers/PeerMessages.h"

#include <cstring>

#include <kx/KxDeviceInterface.h>
#include <kx/KxIoctl.h>
#include <kx/KxMessageHeader.h>
#include <kx/KxMessageIds.h>

namespace simm {

AsioHostPeer::AsioHostPeer(Device& device, ksim::SimProcess& process)
    : _device(device), _process(process) {}

AsioHostPeer::~AsioHostPeer() {
    Close();
}

bool AsioHostPeer::Open() {
    _handle = _device.Open(_process, KxGuidAs<GUID>(DeviceInterfaceGuid),
                           ConduixDeviceReferenceString);
    return _handle != nullptr;
}

// Forgetting the area makes LayOut, Start and Tick fail from here on. A second call finds no
// handle and changes nothing.
void AsioHostPeer::Close() {
    if (_handle)
        _handle->Close();
    _handle.reset();
    _area = nullptr;
}

// Needs an open handle, as _handle is used without a test.
IoResult AsioHostPeer::Message(uint32_t id, const std::vector<uint8_t>& payload,
                               size_t outputLength) {
    return _handle->DeviceIoControl(KX_IOCTL_MESSAGE, MessageBytes(id, payload), outputLength);
}

NTSTATUS AsioHostPeer::GetSharedBuffer() {
    IoResult result = Message(IM_ASIO_GET_SHARED_BUFFER, {}, 24);
    // A reply that reports success but not exactly 24 bytes becomes a failure, so the fixed
    // offsets below are read from a complete reply.
    if (result.status != STATUS_SUCCESS || result.information != 24)
        return result.status != STATUS_SUCCESS ? result.status : STATUS_UNSUCCESSFUL;
    uint64_t address = 0;
    std::memcpy(&_size, result.output.data() + 12, 4);
    std::memcpy(&address, result.output.data() + 16, 8);
    // The address is kept only if the area is large enough and mapped in this process; otherwise
    // _area stays as it was.
    if (_size < kAsioAreaSize || !_process.IsMapped(reinterpret_cast<void*>(address), _size))
        return STATUS_UNSUCCESSFUL;
    _area = reinterpret_cast<uint8_t*>(address);
    return STATUS_SUCCESS;
}

bool AsioHostPeer::LayOut(const AsioLayoutRequest& request) {
    if (_area == nullptr || !LayOutAsioArea(_area, _size, request))
        return false;
    // The layout has at least one input, so received[0] exists when Tick uses it.
    received.assign(View().Header().inputCount, {});
    return true;
}

NTSTATUS AsioHostPeer::Ready() {
    return Message(IM_ASIO_SHARED_BUFFER_READY).status;
}

NTSTATUS AsioHostPeer::Start() {
    if (_area == nullptr || View().Header().ack == 0)
        return STATUS_UNSUCCESSFUL;
    AsioArea view = View();
    // The positions and counters restart from zero before the start message goes out, so the new
    // run does not continue from the old ring positions.
    for (uint32_t offset :
         {offsetof(AsioBufferHeader, halfIndex), offsetof(AsioBufferHeader, periodCount),
          offsetof(AsioBufferHeader, inputWritePos), offsetof(AsioBufferHeader, inputReadPos),
          offsetof(AsioBufferHeader, startupCount), offsetof(AsioBufferHeader, deviceWord96),
          offsetof(AsioBufferHeader, deviceWord100)})
        view.SetWord(static_cast<uint32_t>(offset), 0);
    _sinceSwitch = 0;
    return Message(IM_ASIO_START).status;
}

NTSTATUS AsioHostPeer::Stop() {
    return Message(IM_ASIO_STOP).status;
}

bool AsioHostPeer::Tick() {
    if (_area == nullptr || View().Header().ack == 0)
        return false;
    const size_t before = received.empty() ? 0 : received[0].size();
    AsioArea view = View();
    if (!view.TakeInput(received))
        return false;
    // Input channel 0 sets the pace: the bytes it gained are the time that has passed.
    _sinceSwitch += received[0].size() - before;
    const AsioBufferHeader header = view.Header();
    std::vector<uint8_t> half(header.bufferBytes);
    // What is left over carries into the next tick. With 768-byte halves, 500 bytes carried and
    // 1600 new, two switches run and 564 bytes remain. The zero test keeps an empty buffer size
    // from looping forever.
    while (header.bufferBytes != 0 && _sinceSwitch >= header.bufferBytes) {
        _sinceSwitch -= header.bufferBytes;
        ++switches;
        for (uint32_t o = 0; o < header.outputCount; ++o) {
            // Clearing for each output gives silence when makeOutput is unset and keeps one
            // channel's samples out of the next.
            std::fill(half.begin(), half.end(), 0);
            if (makeOutput)
                makeOutput(o, half);
            view.PutOutput(o, half.data());
        }
    }
    return true;
}

} // namespace simm
