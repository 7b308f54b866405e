// The ASIO host side of a device as the ASIO driver runs it, from a simulated process
// through the user path: asks for the area, lays it out, announces it, starts and stops,
// and on each tick takes the pending input and performs the buffer switches (one output
// half-buffer into every output ring per switch).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "simmachine/Machine.h"
#include "simmachine/peers/AsioAreaLayout.h"

namespace simm {

class AsioHostPeer {
  public:
    AsioHostPeer(Device& device, ksim::SimProcess& process);
    ~AsioHostPeer();

    // The application handle; false when the open failed.
    bool Open();
    void Close();
    // A message with payload bytes behind its 12-byte header.
    IoResult Message(uint32_t id, const std::vector<uint8_t>& payload = {}, size_t outputLength = 0);
    // IM_ASIO_GET_SHARED_BUFFER: the area's size and address in this process.
    NTSTATUS GetSharedBuffer();
    bool LayOut(const AsioLayoutRequest& request);
    NTSTATUS Ready(); // IM_ASIO_SHARED_BUFFER_READY
    // Clears the host's positions as the ASIO driver's start does, then IM_ASIO_START.
    NTSTATUS Start();
    NTSTATUS Stop();
    // One timer tick; true when input was pending.
    bool Tick();

    // Makes the bytes of the next half-buffer of output o (bytes long).
    std::function<void(uint32_t output, std::vector<uint8_t>& half)> makeOutput;
    std::vector<std::vector<uint8_t>> received; // input per input channel, in order
    uint32_t switches = 0;

    uint8_t* Area() const { return _area; }
    uint32_t AreaSize() const { return _size; }
    AsioArea View() const { return AsioArea(_area); }
    Handle* Application() { return _handle.get(); }

  private:
    Device& _device;
    ksim::SimProcess& _process;
    std::unique_ptr<Handle> _handle;
    uint8_t* _area = nullptr;
    uint32_t _size = 0;
    uint64_t _sinceSwitch = 0; // input bytes of channel 0 since the last switch
};

} // namespace simm
