// A loaded driver with one started device of the MIDI test model, and the
// upper driver's MIDI requests as the AVStream driver sends them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <kx/KxInternalRequests.h>
#include <kx/KxIoctl.h>

#include "entry/EntryCallbacks.h"
#include "midi/MidiStreams.h"
#include "simmachine/Machine.h"
#include "support/MidiTestModel.h"

namespace midiports {

using kxmidi::Bytes;

inline constexpr int64_t kTimeout = 10LL * 1000 * 1000 * 10; // 10 s in 100 ns units
inline constexpr bool kCapture = true;
inline constexpr bool kRender = false;

inline Bytes PortRequest(bool capture, uint32_t port, const Bytes& midi = {}) {
    const MidiPortRequest header{capture ? kMidiDirectionCapture : kMidiDirectionRender, port};
    Bytes input(sizeof(header));
    std::memcpy(input.data(), &header, sizeof(header));
    input.insert(input.end(), midi.begin(), midi.end());
    return input;
}

class MidiPortsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        _machine = std::make_unique<simm::Machine>();
        ASSERT_EQ(_machine->LoadDriver(DriverEntry), STATUS_SUCCESS);
        _device = _machine->PlugIn(simm::VirtualUsbDevice::ForProduct(kMidiTestProductId));
        ASSERT_NE(_device, nullptr);
    }
    void TearDown() override {
        if (_device) {
            _device->Remove();
            _device.reset();
        }
        _machine->UnloadDriver();
        _machine.reset();
    }

    MidiTestModel& Model() {
        return *static_cast<MidiTestModel*>(GetDeviceContext(_device->Node().Handle())->device);
    }
    MidiPorts& Midi() { return Model().midi; }
    RecordingMidiLink& Link() { return Model().link; }
    void Settle() { ksim::SimClock::WaitForIdle(); }

    NTSTATUS Activate(bool capture, uint32_t port) {
        return _device
            ->InternalDeviceControl(KX_INTERNAL_IOCTL_MIDI_ACTIVATE, PortRequest(capture, port), 0,
                                    kTimeout)
            .status;
    }
    NTSTATUS Deactivate(bool capture, uint32_t port) {
        return _device
            ->InternalDeviceControl(KX_INTERNAL_IOCTL_MIDI_DEACTIVATE, PortRequest(capture, port), 0,
                                    kTimeout)
            .status;
    }
    std::shared_ptr<simm::PendingIo> Retrieve(uint32_t port, size_t outputLength = 1024) {
        auto io = _device->InternalDeviceControlAsync(KX_INTERNAL_IOCTL_MIDI_RETRIEVE,
                                                      PortRequest(kCapture, port), outputLength);
        Settle();
        return io;
    }
    std::shared_ptr<simm::PendingIo> Render(uint32_t port, const Bytes& midi) {
        auto io = _device->InternalDeviceControlAsync(KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER,
                                                      PortRequest(kRender, port, midi), 0);
        Settle();
        return io;
    }
    void Receive(const Bytes& transfer) {
        Midi().ReceiveTransfer(transfer.data(), static_cast<uint32_t>(transfer.size()));
    }
    void Deliver() {
        Midi().DeliverMidiIn();
        Settle();
    }
    NTSTATUS Send() {
        const NTSTATUS status = Midi().SendMidiOut();
        Settle();
        return status;
    }
    static Bytes Delivered(const std::shared_ptr<simm::PendingIo>& io) {
        EXPECT_TRUE(io->Done());
        if (!io->Done()) {
            return {};
        }
        const simm::IoResult r = io->Result();
        EXPECT_EQ(r.status, STATUS_SUCCESS);
        return Bytes(r.output.begin(), r.output.begin() + r.information);
    }

    std::unique_ptr<simm::Machine> _machine;
    std::unique_ptr<simm::Device> _device;
};

} // namespace midiports
