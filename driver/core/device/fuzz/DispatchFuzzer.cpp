// Fuzzes both request paths of a started device: arbitrary control codes, buffer sizes and
// bytes from two simulated processes, each with an application and a callback handle, and
// sleeps of the system in between; the device serves the audio messages, runs quanta
// through its clients, and its mapped ASIO area is laid out and rewritten at will.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <kx/KxProtocol.h>

#include "device/tests/support/AudioTestModel.h"
#include "device/tests/support/TestModelDevice.h"
#include "entry/EntryCallbacks.h"
#include "simmachine/Machine.h"
#include "simmachine/peers/AsioAreaLayout.h"

namespace {

// Turns a byte string into at most 16 steps against one simulated device. LLVMFuzzerTestOneInput
// reads an operation, a code, two lengths and input bytes for a step, then sends a request, sleeps
// and resumes, runs a quantum or writes to the ASIO area. TheWorld builds the machine, the device
// and two applications on first use and keeps them, so device state carries over from one input to
// the next. Requests left pending are cancelled and waited for before an input ends.
constexpr ULONG kCodes[] = {
    KX_IOCTL_MESSAGE,
    KX_IOCTL_DEV_CAPS,
    KX_IOCTL_CALLBACK,
    KX_IOCTL_GET_APP_CONTEXT,
    KX_INTERNAL_IOCTL_MIDI_ACTIVATE,
    KX_INTERNAL_IOCTL_MIDI_DEACTIVATE,
    KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD,
    KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER,
    KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS,
    KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS,
    KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS,
    KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS,
    KX_INTERNAL_IOCTL_NO_OPERATION,
    KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER,
    KX_INTERNAL_IOCTL_MIDI_RETRIEVE,
    KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR,
    KX_USBLIB_IOCTL_GET_DEVICE_STATUS,
};

// The process is declared before the handles opened for it, so it would be destroyed after them.
// An id of 0 means that none could be read.
struct Application {
    std::unique_ptr<ksim::SimProcess> process;
    std::unique_ptr<simm::Handle> device;
    std::unique_ptr<simm::Handle> callback;
    uint32_t id = 0;
};

struct World {
    std::unique_ptr<simm::Machine> machine;
    std::unique_ptr<simm::Device> device;
    Application applications[2];
};

// Returns 0 if the request fails or the answer is shorter than four bytes.
uint32_t ReadAppId(simm::Handle& handle) {
    simm::IoResult result = handle.DeviceIoControl(KX_IOCTL_GET_APP_CONTEXT, {}, sizeof(uint32_t));
    uint32_t id = 0;
    if (result.status == STATUS_SUCCESS && result.output.size() >= sizeof(id))
        std::memcpy(&id, result.output.data(), sizeof(id));
    return id;
}

World& TheWorld() {
    // Built once, on the first call, and never deleted, so no teardown runs when the process
    // exits.
    static World* world = [] {
        // Requests are presented as the framework may: raised where the queue allows it.
        ksim::SimFramework::SetRaisedPresentation(true);
        auto* w = new World;
        w->machine = std::make_unique<simm::Machine>();
        // A failed setup traps, because without a driver and device the later steps would have
        // nothing to run against.
        if (w->machine->LoadDriver(DriverEntry) != STATUS_SUCCESS)
            __builtin_trap();
        w->device = w->machine->PlugIn(simm::VirtualUsbDevice::ForProduct(kAudioTestModelProductId));
        if (!w->device)
            __builtin_trap();
        const GUID guid = KxGuidAs<GUID>(DeviceInterfaceGuid);
        for (int i = 0; i < 2; ++i) {
            Application& a = w->applications[i];
            a.process = std::make_unique<ksim::SimProcess>(i == 0 ? "first" : "second");
            a.device = w->device->Open(*a.process, guid, ConduixDeviceReferenceString);
            a.callback = w->device->Open(*a.process, guid, ConduixDeviceReferenceString,
                                         ConduixCallbackDeviceName);
            // Read once and reused for the whole run, which works because the handles stay open.
            a.id = ReadAppId(*a.device);
        }
        return w;
    }();
    return *world;
}

// Room for the host buffers and two input rings; the rest of the area stays as it was.
constexpr size_t kLaidOutBytes = 0x800000;

// One quantum through the device's clients with frames frames on every channel.
void RunQuantum(World& world, uint32_t frames) {
    // Static, so the vectors keep their capacity between quanta; assign still refills them, inputs
    // with the channel number and outputs with zeros. Samples take 4 bytes, so 255 frames need
    // 1020 bytes a channel.
    static std::vector<uint8_t> buffers[2][kBufferSetChannels];
    ChannelBufferSet set;
    set.frameCount = frames;
    for (ULONG c = 0; c < kBufferSetChannels; ++c) {
        buffers[0][c].assign(frames * 4, static_cast<uint8_t>(c));
        buffers[1][c].assign(frames * 4, 0);
        set.inputs[c] = buffers[0][c].data();
        set.outputs[c] = buffers[1][c].data();
    }
    DEVICE_CONTEXT* context = GetDeviceContext(world.device->Node().Handle());
    // The cast is unchecked and relies on TheWorld having plugged in the audio test model. The
    // same set serves as both arguments, as it carries inputs and outputs.
    static_cast<AudioTestModel*>(context->device)->RunQuantum(&set, &set);
}

UCHAR* AsioArea(World& world) {
    return GetDeviceContext(world.device->Node().Handle())->asioArea;
}

// Hands out the fuzzer's bytes in order without copying them, so the data must outlive the reader.
// Reading past the end gives zeros instead of failing, so a short input still forms a complete
// last step.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return offset_ >= size_; }
    uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }
    // Lowest byte first: 01 02 00 00 reads as 0x0201, or 513.
    uint32_t Word() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(Byte()) << (8 * i);
        return value;
    }
    // The result has count elements however little is left: asking for 5 with 2 remaining gives
    // those two bytes and three zeros.
    std::vector<uint8_t> Bytes(size_t count) {
        std::vector<uint8_t> bytes(count, 0);
        for (size_t i = 0; i < count && offset_ < size_; ++i)
            bytes[i] = data_[offset_++];
        return bytes;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& world = TheWorld();
    Reader reader(data, size);
    std::vector<std::shared_ptr<ksim::PendingIo>> pending;
    // The step limit also bounds how many requests can be pending at once.
    for (int step = 0; step < 16 && !reader.Empty(); ++step) {
        const uint8_t op = reader.Byte();
        // Bit 0 of op picks the sender, bit 1 the application named in a callback request, and the
        // remaining bits the action, modulo 9. For example, op 14 means the first application
        // sends, the second is named, and action 3 runs.
        Application& sender = world.applications[op & 1];
        Application& named = world.applications[(op >> 1) & 1];
        const uint8_t codeChoice = reader.Byte();
        // A choice with its top bit set reads an arbitrary 32-bit code from the input. Otherwise
        // it indexes the 17 known codes: 20 gives index 3, KX_IOCTL_GET_APP_CONTEXT. Adding or
        // reordering entries therefore changes what saved inputs do.
        const ULONG code =
            (codeChoice & 0x80) != 0 ? reader.Word() : kCodes[codeChoice % std::size(kCodes)];
        const size_t inputLength = reader.Byte();
        // Doubled, so outputs reach 510 bytes while inputs stop at 255.
        const size_t outputLength = static_cast<size_t>(reader.Byte()) * 2;
        std::vector<uint8_t> input = reader.Bytes(inputLength);
        switch ((op >> 2) % 9) {
        case 0:
            sender.device->DeviceIoControl(code, input, outputLength);
            break;
        case 1:
            sender.callback->DeviceIoControl(code, input, outputLength);
            break;
        case 2:
            world.device->InternalDeviceControl(code, input, outputLength,
                                                -5 * ksim::kSimTicksPerSecond);
            break;
        case 3: {
            // A callback request naming a real application id, kept pending.
            std::vector<uint8_t> id(sizeof(uint32_t));
            std::memcpy(id.data(), &named.id, sizeof(uint32_t));
            pending.push_back(
                sender.callback->DeviceIoControlAsync(KX_IOCTL_CALLBACK, id, outputLength));
            break;
        }
        case 4:
            // Not waited for here, so the request can overlap later steps, including a sleep.
            pending.push_back(sender.device->DeviceIoControlAsync(code, input, outputLength));
            break;
        case 5:
            // The system sleeps and wakes with whatever is pending or parked.
            world.device->Sleep();
            world.device->Resume();
            break;
        case 6:
            // The input length doubles as the frame count, from 0 to 255.
            RunQuantum(world, static_cast<uint32_t>(inputLength));
            break;
        case 7: {
            // A process rewrites a word of the header, descriptors or records.
            const uint32_t offset = (code % 0x8000) & ~3u;
            // The offset is below 0x8000 and rounded down to a multiple of 4: code 0x8007 leaves
            // 7, which becomes 4. The highest offset is 0x7FFC, so the write ends at 0x8000 at the
            // latest. Inputs under four bytes write nothing.
            if (input.size() >= 4)
                std::memcpy(AsioArea(world) + offset, input.data(), 4);
            break;
        }
        default: {
            simm::AsioLayoutRequest layout;
            layout.inputs = {0, 1};
            layout.outputs = {0, 1};
            // The shift runs from 0 to 5, giving 64 to 2048 frames.
            layout.bufferFrames = 64u << (code % 6);
            layout.bits = (code & 0x100) != 0 ? 16 : 24;
            simm::LayOutAsioArea(AsioArea(world), kLaidOutBytes, layout);
            break;
        }
        }
    }
    // Cancelling comes before waiting, since a parked request might otherwise never complete and
    // Wait would hang. Clearing them here also keeps one input's requests from reaching into the
    // next.
    for (auto& request : pending) {
        request->Cancel();
        request->Wait();
    }
    return 0;
}
