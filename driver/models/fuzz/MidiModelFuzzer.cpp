// Fuzzes a started MIDI model through its USB side and its upper driver at once: bulk IN
// transfers of any bytes and lengths, render and retrieve requests of any ports and bytes,
// activations, a device that delays or stalls its OUT chunks, simulated time, D0 cycles.
// After each input every request must have completed once the device leaves D0.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ModelClasses.h"
#include "entry/EntryCallbacks.h"
#include "simmachine/Machine.h"
#include "simmachine/peers/MidiPeer.h"
#include "simmachine/usb/VirtualMidiDevice.h"

namespace {

// Shared by all inputs of the process, so the driver is loaded and the device plugged in once.
// State carries over from one input to the next, which is why each input ends by quieting the
// device.
struct World {
    std::unique_ptr<simm::Machine> machine;
    std::shared_ptr<simm::VirtualMidiDevice> usb;
    std::unique_ptr<simm::Device> device;
    std::unique_ptr<simm::MidiPeer> peer;
};

// Built on the first call and never freed, so no teardown runs at process exit. A failed load or
// plug-in traps at once, since no input could run without them.
World& TheWorld() {
    static World* world = [] {
        auto* w = new World;
        w->machine = std::make_unique<simm::Machine>();
        if (w->machine->LoadDriver(DriverEntry) != STATUS_SUCCESS)
            __builtin_trap();
        w->usb = simm::VirtualMidiDevice::ForProduct(0xA368); // 64-byte bulk packets
        w->device = w->machine->PlugIn(w->usb);
        if (!w->device)
            __builtin_trap();
        w->peer = std::make_unique<simm::MidiPeer>(*w->device);
        return w;
    }();
    return *world;
}

// Reads past the end give 0 or a shorter vector, so an input may break off anywhere: an operation
// byte at the very end gets selector 0.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : _data(data), _size(size) {}
    bool Empty() const { return _offset >= _size; }
    uint8_t Byte() { return _offset < _size ? _data[_offset++] : 0; }
    std::vector<uint8_t> Bytes(size_t count) {
        std::vector<uint8_t> bytes;
        while (bytes.size() < count && _offset < _size)
            bytes.push_back(_data[_offset++]);
        return bytes;
    }

  private:
    const uint8_t* _data;
    size_t _size;
    size_t _offset = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& world = TheWorld();
    simm::MidiPeer& peer = *world.peer;
    simm::MidiJacks& jacks = world.usb->Jacks();
    Reader reader(data, size);
    std::vector<std::shared_ptr<ksim::PendingIo>> renders;
    for (int step = 0; step < 48 && !reader.Empty(); ++step) {
        const uint8_t op = reader.Byte();
        const uint8_t selector = reader.Byte();
        const uint32_t port = selector % 4u;
        switch (op % 9) {
        case 0:
            peer.Activate((selector & 0x80) != 0, selector % 6u);
            break;
        case 1:
            peer.Deactivate((selector & 0x80) != 0, selector % 6u);
            break;
        case 2:
            // One selector sets all three arguments: port 0 goes with 1 and port 3 with 4, and the
            // last runs from 1 to 505 in steps of 8, so it is never 0.
            peer.KeepRetrieving(port, 1 + selector % 4, 1 + (selector >> 2) * 8);
            break;
        case 3:
            // Up to 79 bytes, more than the device's 64-byte bulk packet.
            jacks.QueueTransfer(reader.Bytes(selector % 80));
            break;
        case 4:
            jacks.SetZeroPadding((selector & 1) != 0);
            jacks.QueueStream(reader.Bytes(selector), 1 + selector % 64);
            break;
        case 5:
            renders.push_back(peer.Render(port, reader.Bytes(selector)));
            break;
        case 6:
            jacks.SetOutMode(static_cast<simm::MidiOutMode>(selector % 3),
                             (selector % 20) * ksim::kSimTicksPerMs, selector % 3, selector % 2);
            break;
        case 7:
            ksim::SimClock::AdvanceMs(1 + selector % 30);
            break;
        case 8:
            if (world.device->Sleep() != STATUS_SUCCESS || world.device->Resume() != STATUS_SUCCESS)
                __builtin_trap();
            break;
        }
    }
    // Undoes what the steps may have left behind before the check: a delaying or stalling OUT mode
    // and the retrieves that were kept going.
    jacks.SetOutMode(simm::MidiOutMode::Accept);
    for (uint32_t p = 0; p < 4; ++p)
        peer.StopRetrieving(p);
    ksim::SimClock::AdvanceMs(100);
    // The checks on renders and retrieves come after this step, because leaving D0 is what must
    // complete the requests still held.
    if (world.device->Sleep() != STATUS_SUCCESS)
        __builtin_trap();
    for (const auto& io : renders)
        if (!io->Done())
            __builtin_trap();
    for (uint32_t p = 0; p < 4; ++p)
        if (peer.Outstanding(p) != 0)
            __builtin_trap();
    // The next input finds the device started again, as the first one did.
    if (world.device->Resume() != STATUS_SUCCESS)
        __builtin_trap();
    for (uint32_t p = 0; p < 4; ++p) {
        peer.Deactivate(true, p);
        peer.Deactivate(false, p);
    }
    // Runs after the ports are deactivated, so that the next input does not start with transfers
    // queued by this one.
    while (jacks.PendingInTransfers() != 0)
        ksim::SimClock::AdvanceMs(50); // what is left goes to no active port
    return 0;
}
