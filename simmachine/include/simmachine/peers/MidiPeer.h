// The upper driver's MIDI side of a device, as the AVStream driver's MIDI pins send it:
// port activation and deactivation, retrieve requests kept pending on a capture port (each
// completion re-sends one, until a completion fails), and render requests that carry a
// MidiPortRequest followed by the MIDI bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "simmachine/Machine.h"

namespace simm {

class MidiPeer {
  public:
    using Bytes = std::vector<uint8_t>;
    static constexpr int kRetrieveDepth = 4;          // retrieves a capture pin keeps pending
    static constexpr size_t kRetrieveBuffer = 1024;   // bytes of each retrieve's buffer
    static constexpr size_t kMaxRenderBytes = 2040;   // MIDI bytes of one render request

    explicit MidiPeer(Device& device);
    ~MidiPeer(); // stops re-sending retrieves
    MidiPeer(const MidiPeer&) = delete;
    MidiPeer& operator=(const MidiPeer&) = delete;

    static Bytes PortRequest(bool capture, uint32_t port, const Bytes& midi = {});

    NTSTATUS Activate(bool capture, uint32_t port);
    NTSTATUS Deactivate(bool capture, uint32_t port);

    // Keeps `depth` retrieves of `bufferSize` bytes pending on the capture port.
    void KeepRetrieving(uint32_t port, int depth = kRetrieveDepth,
                        size_t bufferSize = kRetrieveBuffer);
    // No retrieve is re-sent on the port from now on.
    void StopRetrieving(uint32_t port);
    // The bytes of every retrieve that succeeded, in completion order.
    std::vector<Bytes> Received(uint32_t port) const;
    // The status of every retrieve that failed.
    std::vector<NTSTATUS> Failed(uint32_t port) const;
    // Retrieves sent and not yet completed.
    int Outstanding(uint32_t port) const;

    // A render request of the port with these MIDI bytes, sent asynchronously.
    std::shared_ptr<PendingIo> Render(uint32_t port, const Bytes& midi);

  private:
    struct Port {
        bool retrieving = false;
        int outstanding = 0;
        size_t bufferSize = kRetrieveBuffer;
        std::vector<Bytes> received;
        std::vector<NTSTATUS> failed;
    };
    struct State {
        Device* device = nullptr;
        mutable std::mutex mutex;
        Port ports[4];
    };
    static void SendRetrieve(const std::shared_ptr<State>& state, uint32_t port);

    std::shared_ptr<State> state_;
};

} // namespace simm
