#include "simmachine/peers/MidiPeer.h"

#include <cstring>

#include <kx/KxInternalRequests.h>
#include <kx/KxIoctl.h>

namespace simm {
namespace {

constexpr int64_t kRequestTimeout = 5LL * 10000000; // the 5-s limit of the internal path

} // namespace

MidiPeer::MidiPeer(Device& device) : state_(std::make_shared<State>()) {
    state_->device = &device;
}

MidiPeer::~MidiPeer() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (Port& port : state_->ports)
        port.retrieving = false;
}

MidiPeer::Bytes MidiPeer::PortRequest(bool capture, uint32_t port, const Bytes& midi) {
    const MidiPortRequest header{capture ? kMidiDirectionCapture : kMidiDirectionRender, port};
    Bytes input(sizeof(header) + midi.size());
    std::memcpy(input.data(), &header, sizeof(header));
    if (!midi.empty())
        std::memcpy(input.data() + sizeof(header), midi.data(), midi.size());
    return input;
}

NTSTATUS MidiPeer::Activate(bool capture, uint32_t port) {
    return state_->device
        ->InternalDeviceControl(KX_INTERNAL_IOCTL_MIDI_ACTIVATE, PortRequest(capture, port), 0,
                                kRequestTimeout)
        .status;
}

NTSTATUS MidiPeer::Deactivate(bool capture, uint32_t port) {
    return state_->device
        ->InternalDeviceControl(KX_INTERNAL_IOCTL_MIDI_DEACTIVATE, PortRequest(capture, port), 0,
                                kRequestTimeout)
        .status;
}

void MidiPeer::KeepRetrieving(uint32_t port, int depth, size_t bufferSize) {
    if (port >= 4)
        return;
    int missing = 0;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        Port& p = state_->ports[port];
        p.retrieving = true;
        p.bufferSize = bufferSize;
        missing = depth - p.outstanding;
    }
    for (int k = 0; k < missing; ++k)
        SendRetrieve(state_, port);
}

void MidiPeer::StopRetrieving(uint32_t port) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (port < 4)
        state_->ports[port].retrieving = false;
}

void MidiPeer::SendRetrieve(const std::shared_ptr<State>& state, uint32_t port) {
    size_t bufferSize;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        Port& p = state->ports[port];
        ++p.outstanding;
        bufferSize = p.bufferSize;
    }
    std::weak_ptr<State> weak = state;
    state->device->InternalDeviceControlAsync(
        KX_INTERNAL_IOCTL_MIDI_RETRIEVE, PortRequest(true, port), bufferSize,
        [weak, port](const IoResult& r) {
            std::shared_ptr<State> s = weak.lock();
            if (!s)
                return;
            bool again = false;
            {
                std::lock_guard<std::mutex> lock(s->mutex);
                Port& p = s->ports[port];
                --p.outstanding;
                if (NT_SUCCESS(r.status) && r.status != STATUS_PENDING) {
                    if (r.information > 0)
                        p.received.emplace_back(r.output.begin(),
                                                r.output.begin() +
                                                    static_cast<long>(r.information));
                    again = p.retrieving;
                } else {
                    // As a capture pin: a failed retrieve ends the pin's reads.
                    p.failed.push_back(r.status);
                    p.retrieving = false;
                }
            }
            if (again)
                SendRetrieve(s, port);
        });
}

std::vector<MidiPeer::Bytes> MidiPeer::Received(uint32_t port) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return port < 4 ? state_->ports[port].received : std::vector<Bytes>{};
}

std::vector<NTSTATUS> MidiPeer::Failed(uint32_t port) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return port < 4 ? state_->ports[port].failed : std::vector<NTSTATUS>{};
}

int MidiPeer::Outstanding(uint32_t port) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return port < 4 ? state_->ports[port].outstanding : 0;
}

std::shared_ptr<PendingIo> MidiPeer::Render(uint32_t port, const Bytes& midi) {
    return state_->device->InternalDeviceControlAsync(KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER,
                                                      PortRequest(false, port, midi), 0);
}

} // namespace simm
