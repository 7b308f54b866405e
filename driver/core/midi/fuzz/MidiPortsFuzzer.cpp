// Fuzzes the MIDI port requests of a started device: activations, retrieve and
// render requests with any ports, lengths and bytes, received transfers, the
// worker steps, write completions and D0 cycles, in any order. After each
// input a D0 exit must leave no request parked.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <kx/KxInternalRequests.h>
#include <kx/KxIoctl.h>

#include "entry/EntryCallbacks.h"
#include "simmachine/Machine.h"
#include "support/MidiTestModel.h"

namespace {

struct World {
    std::unique_ptr<simm::Machine> machine;
    std::unique_ptr<simm::Device> device;
    MidiTestModel* model = nullptr;
};

// Builds the machine and device on the first call and keeps them for the life of the process,
// because a driver load per input would be slow. State therefore carries over from one input to
// the next unless the end of the run undoes it.
World& TheWorld() {
    static World* world = [] {
        auto* w = new World;
        w->machine = std::make_unique<simm::Machine>();
        if (w->machine->LoadDriver(DriverEntry) != STATUS_SUCCESS)
            __builtin_trap();
        w->device = w->machine->PlugIn(simm::VirtualUsbDevice::ForProduct(kMidiTestProductId));
        if (!w->device)
            __builtin_trap();
        // The model belongs to the device, so this pointer is good only while the device lives.
        // The cast is unchecked and relies on the test product id producing this model.
        w->model = static_cast<MidiTestModel*>(GetDeviceContext(w->device->Node().Handle())->device);
        return w;
    }();
    return *world;
}

class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : _data(data), _size(size) {}
    bool Empty() const { return _offset >= _size; }
    // Yields 0 past the end, so a script cut short still completes its last step.
    uint8_t Byte() { return _offset < _size ? _data[_offset++] : 0; }
    // Returns fewer than count bytes when the input runs out.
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

// Bit 7 of the selector fills the first header field and the remainder by 6 the port: 0x8D (141)
// gives 1 and 3. The MIDI bytes follow directly after the header.
std::vector<uint8_t> PortRequest(uint8_t selector, const std::vector<uint8_t>& midi) {
    // Ports 0..5: two of them out of range.
    const MidiPortRequest header{static_cast<uint32_t>(selector >> 7), selector % 6u};
    std::vector<uint8_t> input(sizeof(header));
    std::memcpy(input.data(), &header, sizeof(header));
    input.insert(input.end(), midi.begin(), midi.end());
    return input;
}

constexpr int64_t kTimeout = 5LL * 10 * 1000 * 1000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& world = TheWorld();
    MidiTestModel& model = *world.model;
    Reader reader(data, size);
    // Holds the asynchronous requests so that their completion can be checked after the D0 exit.
    std::vector<std::shared_ptr<ksim::PendingIo>> pending;
    for (int step = 0; step < 64 && !reader.Empty(); ++step) {
        const uint8_t op = reader.Byte();
        const uint8_t selector = reader.Byte();
        switch (op % 10) {
        case 0:
        case 1: {
            const ULONG code = op % 10 == 0 ? KX_INTERNAL_IOCTL_MIDI_ACTIVATE
                                            : KX_INTERNAL_IOCTL_MIDI_DEACTIVATE;
            std::vector<uint8_t> input = PortRequest(selector, {});
            // Both lengths occur for each code: op 10 activates with 8 bytes, op 130 with 4.
            input.resize(op & 0x80 ? 4 : 8); // sometimes too short
            world.device->InternalDeviceControl(code, input, 0, kTimeout);
            break;
        }
        case 2:
            // Asynchronous, because a retrieve may stay parked until a later step brings data. The
            // output size runs from 0 to 2040 bytes in steps of 8.
            pending.push_back(world.device->InternalDeviceControlAsync(
                KX_INTERNAL_IOCTL_MIDI_RETRIEVE, PortRequest(selector, {}),
                static_cast<size_t>(reader.Byte()) * 8));
            break;
        case 3: {
            std::vector<uint8_t> input = PortRequest(selector, reader.Bytes(reader.Byte()));
            // With 5 MIDI bytes the input is 13 bytes long and shrinks to 5, less than the header.
            if (op & 0x80)
                input.resize(input.size() % 8); // no room for the port request
            pending.push_back(world.device->InternalDeviceControlAsync(
                KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER, input, 0));
            break;
        }
        case 4: {
            // The selector serves as the length here, so a transfer has up to 255 bytes and need
            // not end on a packet boundary.
            const std::vector<uint8_t> transfer = reader.Bytes(selector);
            model.midi.ReceiveTransfer(transfer.data(), static_cast<uint32_t>(transfer.size()));
            break;
        }
        case 5:
            model.midi.DeliverMidiIn();
            break;
        case 6:
            model.midi.SendMidiOut();
            break;
        case 7:
            // A completion makes sense only for a write that was started, so the step does nothing
            // otherwise.
            if (model.link.WriteInFlight())
                model.link.CompleteWrite(model.midi);
            break;
        case 8:
            // The two low bits act independently: selector 3 arms both failures, 0 clears both.
            model.link.failNextRoom = (selector & 1) != 0;
            model.link.nextSendStatus = (selector & 2) != 0 ? STATUS_IO_TIMEOUT : STATUS_SUCCESS;
            break;
        default:
            // Exit and entry run as a pair, so the next step finds the device in D0 again.
            model.OnD0Exit();
            model.OnD0Entry();
            break;
        }
    }
    // Leaving D0 completes everything that is parked.
    model.OnD0Exit();
    // A request may have completed with any status, but one still pending here would hang its
    // caller.
    for (auto& request : pending) {
        if (!request->Done())
            __builtin_trap();
    }
    model.OnD0Entry();
    for (uint8_t selector = 0; selector < 8; ++selector) {
        const uint8_t direction = selector < 4 ? 0 : 0x80;
        world.device->InternalDeviceControl(KX_INTERNAL_IOCTL_MIDI_DEACTIVATE,
                                            PortRequest(direction | (selector % 4), {}), 0,
                                            kTimeout);
    }
    if (model.link.WriteInFlight())
        model.link.CompleteWrite(model.midi);
    // The same model serves the next input, so recorded writes and armed failures must not leak
    // into it.
    model.link.writes.clear();
    model.link.failNextRoom = false;
    model.link.nextSendStatus = STATUS_SUCCESS;
    return 0;
}
