/*
 * Sets up a simulated machine with one virtual device and checks recorded audio for continuity.
 * Start publishes the test layout before it plugs the device in, because the model copies that
 * layout while it is constructed. TearDown goes the other way: device, then driver, then machine.
 */
#include "streaming/tests/support/StreamingFixture.h"

#include "entry/EntryCallbacks.h"
#include "entry/FrameworkContexts.h"

// The device must have both streaming interfaces, since the lookups are dereferenced directly. The
// IN format describes both directions, as the model uses a single frame size.
StreamTestLayout TestLayoutFor(const simm::DeviceLayout& layout) {
    StreamTestLayout t;
    t.outInterface = layout.Find(simm::InterfaceRole::AudioStreamingOut)->number;
    t.inInterface = layout.Find(simm::InterfaceRole::AudioStreamingIn)->number;
    // At high speed an interval of 4 means 2^(4-1) = 8 microframes, which is one packet per 1-ms
    // frame.
    t.onePacketPerFrame = layout.highSpeed && layout.in.interval == 4;
    t.channels = layout.inFormat.channels;
    t.subslotBytes = layout.inFormat.subslotBytes;
    t.bitDepth = layout.inFormat.bitDepth;
    return t;
}

// In a good frame channel c holds the first channel's value plus c, and the next frame starts
// higher by the channel count: 10, 11, then 12, 13 in stereo. All channels must be as long as
// channel 0.
size_t CounterBreaks(const std::vector<std::vector<int32_t>>& channels, unsigned bitDepth,
                     size_t* frames) {
    const size_t count = channels.empty() ? 0 : channels[0].size();
    // Samples are compared modulo their bit depth, so the counter may wrap: 24 bits give 0xFFFFFF.
    // Depth 32 is separate because a 32-bit shift would be undefined.
    const uint32_t mask = bitDepth >= 32 ? 0xFFFFFFFFu : (1u << bitDepth) - 1;
    const uint32_t width = static_cast<uint32_t>(channels.size());
    size_t breaks = 0, checked = 0;
    bool havePrevious = false;
    uint32_t previous = 0;
    for (size_t i = 0; i < count; ++i) {
        bool silent = true;
        for (const auto& c : channels)
            silent = silent && c[i] == 0;
        if (silent)
            continue;
        const uint32_t first = static_cast<uint32_t>(channels[0][i]) & mask;
        bool whole = true;
        for (uint32_t c = 1; c < width; ++c)
            whole = whole && (static_cast<uint32_t>(channels[c][i]) & mask) == ((first + c) & mask);
        if (!whole || (havePrevious && ((first - previous) & mask) != width))
            ++breaks;
        // Resynchronises on the frame just seen, so a single gap counts as one break and not one
        // for every later frame.
        previous = first;
        havePrevious = true;
        ++checked;
    }
    if (frames)
        *frames = checked;
    return breaks;
}

void StreamingTest::TearDown() {
    if (device)
        Remove();
    if (machine && machine->DriverLoaded())
        machine->UnloadDriver();
    machine.reset();
}

bool StreamingTest::Start(std::shared_ptr<simm::VirtualAudioDevice> virtualDevice) {
    usb = std::move(virtualDevice);
    StreamTestModel::NextLayout() = TestLayoutFor(usb->Layout());
    if (!machine)
        machine = std::make_unique<simm::Machine>();
    // A driver that is already loaded is kept, so a test can plug in another device on the same
    // machine.
    if (!machine->DriverLoaded() && machine->LoadDriver(DriverEntry) != STATUS_SUCCESS)
        return false;
    NTSTATUS status = STATUS_SUCCESS;
    device = machine->PlugIn(usb, &status);
    return device != nullptr;
}

bool StreamingTest::Start(simm::DeviceGroup group) {
    return Start(simm::VirtualAudioDevice::ForGroup(group));
}

void StreamingTest::Remove(bool surprise) {
    if (!device)
        return;
    if (surprise)
        device->SurpriseRemove();
    else
        device->Remove();
    device.reset();
}

StreamTestModel* StreamingTest::Model() {
    // The cast holds only while the model factory constructs a StreamTestModel, and a device must
    // be plugged in.
    return static_cast<StreamTestModel*>(GetDeviceContext(device->Node().Handle())->device);
}

void StreamingTest::RunMs(int64_t ms) {
    ksim::SimClock::AdvanceMs(ms);
    ksim::SimClock::WaitForIdle();
}
