/*
 * Builds a simulated machine, the driver, a virtual USB device and an ASIO host step by step,
 * moves simulated time forward in host timer ticks, and takes it all down again from the host back
 * to the machine. Begin has to succeed before Run or RunUntil, which use the host without checking
 * it, and Start supplies the tick length they step by. Stop ends streaming but keeps the objects,
 * so counts and host input stay readable until End. Output audio is made on demand by MakeHalf
 * through a callback on the host, while captured bytes gather in the host and HostInput decodes
 * them.
 */
#include "demo/AsioSession.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <kx/KxMessageIds.h>

#include "device/UsbDeviceRoot.h"
#include "entry/EntryCallbacks.h"
#include "entry/FrameworkContexts.h"
#include "ksim/Clock.h"
#include "simmachine/peers/PeerMessages.h"
#include "simmachine/usb/DeviceLayouts.h"

namespace demo {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kAvStreamCapturePin = AVSM_AUDIO_CAPTURE_PIN;
constexpr uint32_t kAvStreamRenderPin = AVSM_AUDIO_RENDER_PIN;
constexpr uint32_t kAvStreamChannels = 2;

// Periods in ms before halving, by packets per quantum (rows 1..6) and buffer size
// (columns 64 .. 4096 frames), as the ASIO driver's timer uses them.
constexpr uint32_t kTickTable[6][7] = {
    {1, 2, 5, 10, 20, 40, 80}, {2, 2, 4, 10, 20, 40, 80}, {3, 3, 3, 9, 21, 42, 84},
    {4, 4, 4, 8, 20, 40, 80},  {5, 5, 5, 5, 20, 40, 80},  {6, 6, 6, 6, 12, 30, 60},
};

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Returns false in every case, so a failing step can report and leave in one statement. A null
// error just drops the text.
bool Fail(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
    return false;
}

// Reads the 32-bit word at a byte offset of a reply. A reply too short to hold it gives 0, which
// callers can't tell from a real 0 unless they also check the status or length.
uint32_t ReplyWord(const simm::IoResult& r, size_t at) {
    uint32_t v = 0;
    if (r.output.size() >= at + 4)
        std::memcpy(&v, r.output.data() + at, 4);
    return v;
}

} // namespace

uint32_t HostTickMs(int packetsPerQuantum, uint32_t bufferFrames) {
    int row = packetsPerQuantum < 1 ? 1 : (packetsPerQuantum > 6 ? 6 : packetsPerQuantum);
    int column = 0;
    // Sizes between two columns round up: 300 frames stop at column 3, the 512 one. Anything above
    // 4096 stays in the last column, so the index can't leave the table.
    while (column < 6 && (64u << column) < bufferFrames)
        ++column;
    // Four packets at 512 frames give 8 / 2 = 4 ms. One packet at 64 frames gives 1 / 2 = 0, which
    // is raised to 1 because a zero period would never move the clock.
    const uint32_t period = kTickTable[row - 1][column] / 2;
    return period < 1 ? 1 : period;
}

AsioSession::AsioSession(SessionConfig config) : _config(config) {}

// End copes with any half-built state, so a session whose Begin failed midway is cleaned up here
// too.
AsioSession::~AsioSession() {
    End();
}

UsbDeviceRoot* AsioSession::Driver() const {
    if (!_device)
        return nullptr;
    return GetDeviceContext(_device->Node().Handle())->device;
}

bool AsioSession::Begin(std::string* error) {
    // Checked before anything is built, so an unknown product id or sample size fails with no
    // machine to take down.
    const std::optional<simm::DeviceLayout> layout = simm::LayoutForProduct(_config.productId);
    if (!layout)
        return Fail(error, "no virtual device serves product id " + Hex(_config.productId));
    if (_config.bits != 16 && _config.bits != 24 && _config.bits != 32)
        return Fail(error, "ASIO samples of " + std::to_string(_config.bits) + " bits");
    _machine = std::make_unique<simm::Machine>();
    const NTSTATUS load = _machine->LoadDriver(DriverEntry);
    if (load != STATUS_SUCCESS)
        return Fail(error, "the driver did not load: " + Hex(static_cast<uint32_t>(load)));
    // Set only after a successful load, since End uses it to decide whether there is a driver to
    // unload.
    _driverLoaded = true;
    _usb = std::make_shared<simm::VirtualAudioDevice>(*layout);
    _usb->SetCaptureSource(_config.capture, _config.captureHz);
    NTSTATUS status = STATUS_SUCCESS;
    _device = _machine->PlugIn(_usb, &status);
    if (!_device)
        return Fail(error, "the device did not start: " + Hex(static_cast<uint32_t>(status)));
    if (Driver() == nullptr)
        return Fail(error, "the driver has no device object for the device");
    _facts.captureChannels = layout->inFormat.channels;
    _facts.renderChannels = layout->outFormat.channels;
    _facts.deviceBits = layout->inFormat.bitDepth;
    _facts.deviceRate = layout->sampleRate;
    // One running frame counter per output, reset here so that each session's sine starts at frame
    // 0.
    _outputFrames.assign(_facts.renderChannels, 0);

    if (_config.avStreamRate != 0) {
        _avStream = std::make_unique<simm::AvStreamPeer>(*_device);
        status = _avStream->StartDevice(kAvStreamChannels, kAvStreamChannels);
        if (status != STATUS_SUCCESS)
            return Fail(error,
                        "the AVStream side did not start: " + Hex(static_cast<uint32_t>(status)));
    }

    _process = std::make_unique<ksim::SimProcess>("asio host");
    _host = std::make_unique<simm::AsioHostPeer>(*_device, *_process);
    if (!_host->Open())
        return Fail(error, "the host could not open the device");
    // Zero leaves the driver's own choice alone. A given value goes in before the buffer bounds
    // are asked for below, as the default buffer is the one that belongs to the packets per
    // quantum.
    if (_config.packetsPerQuantum != 0) {
        const auto r = _host->Message(
            IM_AUDIO_SET_PPQ, simm::Words({static_cast<uint32_t>(_config.packetsPerQuantum)}));
        if (r.status != STATUS_SUCCESS)
            return Fail(error,
                        "packets per quantum refused: " + Hex(static_cast<uint32_t>(r.status)));
    }
    auto r = _host->Message(IM_ASIO_SET_FORMAT, simm::Words({_config.bits, _config.sampleRate}));
    if (r.status != STATUS_SUCCESS)
        return Fail(error, "ASIO format " + std::to_string(_config.sampleRate) + " Hz / " +
                               std::to_string(_config.bits) +
                               " bits refused: " + Hex(static_cast<uint32_t>(r.status)));
    r = _host->Message(IM_ASIO_GET_FORMAT, {}, 20);
    // The result words of these replies start at byte 12, so a 20-byte reply holds two of them,
    // here bits and rate. They are read back rather than copied from the config, so the facts show
    // what the driver reports.
    _facts.asioBits = ReplyWord(r, 12);
    _facts.asioRate = ReplyWord(r, 16);
    uint32_t frames = _config.bufferFrames;
    if (frames == 0) {
        r = _host->Message(IM_ASIO_GET_BUFFER_BOUNDS, {}, 28);
        // A refused request and a reply too short to hold the word both end up as 0, so the one
        // test below catches either.
        frames = r.status == STATUS_SUCCESS ? ReplyWord(r, 20) : 0;
        if (frames == 0)
            return Fail(error, "no preferred buffer size: " + Hex(static_cast<uint32_t>(r.status)));
    }
    _facts.bufferFrames = frames;
    // The shared buffer has to be there before LayOut, which must fit every channel of the device
    // into it.
    NTSTATUS shared = _host->GetSharedBuffer();
    if (shared != STATUS_SUCCESS)
        return Fail(error, "no shared buffer: " + Hex(static_cast<uint32_t>(shared)));
    simm::AsioLayoutRequest request;
    for (uint32_t c = 0; c < _facts.captureChannels; ++c)
        request.inputs.push_back(c);
    for (uint32_t c = 0; c < _facts.renderChannels; ++c)
        request.outputs.push_back(c);
    request.bufferFrames = frames;
    request.bits = _config.bits;
    request.sampleRate = _config.sampleRate;
    if (!_host->LayOut(request))
        return Fail(error, "the layout does not fit the shared buffer");
    // Installed before Ready so that the host has its output source before streaming can begin.
    // The lambda holds this, which stays valid because the session can't be copied and End closes
    // the host first.
    _host->makeOutput = [this](uint32_t output, std::vector<uint8_t>& half) {
        MakeHalf(output, half);
    };
    NTSTATUS ready = _host->Ready();
    if (ready != STATUS_SUCCESS)
        return Fail(error, "the layout was refused: " + Hex(static_cast<uint32_t>(ready)));
    return true;
}

bool AsioSession::Start(std::string* error) {
    if (!_host)
        return Fail(error, "no session");
    // The flag keeps a second Start, say after a failed ASIO start, from acquiring pins that
    // already run.
    if (_avStream && !_avStreamRunning) {
        for (uint32_t pin : {kAvStreamCapturePin, kAvStreamRenderPin}) {
            NTSTATUS s = _avStream->Acquire(pin, _config.avStreamRate, _config.avStreamBits,
                                            kAvStreamChannels);
            // The sine is queued between Acquire and Run: its length depends on the room in the
            // pin's ring, and the data should be waiting when the pin starts.
            if (s == STATUS_SUCCESS && pin == kAvStreamRenderPin)
                _avStreamRender = _avStream->Render(AvStreamSine());
            if (s == STATUS_SUCCESS)
                s = _avStream->Run(pin);
            if (s != STATUS_SUCCESS)
                return Fail(error, "AVStream pin " + std::to_string(pin) +
                                       " did not start: " + Hex(static_cast<uint32_t>(s)));
        }
        _avStreamRunning = true;
    }
    const NTSTATUS status = _host->Start();
    if (status != STATUS_SUCCESS)
        return Fail(error, "the ASIO start failed: " + Hex(static_cast<uint32_t>(status)));
    // Asked after the start, so the tick length follows the packets per quantum the driver reports
    // rather than the configured number, which may be 0.
    const auto r = _host->Message(IM_AUDIO_GET_PPQ, {}, 16);
    _facts.packetsPerQuantum = static_cast<int>(ReplyWord(r, 12));
    _facts.tickMs = HostTickMs(_facts.packetsPerQuantum, _facts.bufferFrames);
    return true;
}

void AsioSession::Run(double seconds, const std::function<void(double)>& progress) {
    const int64_t totalMs = static_cast<int64_t>(std::llround(seconds * 1000.0));
    // The tick length is 0 until Start has filled it in, and a step of 0 would loop forever.
    const int64_t tick = _facts.tickMs == 0 ? 1 : _facts.tickMs;
    int64_t nextReport = totalMs / 20;
    // Time passes in whole ticks, so the end is rounded up: 1000 ms at a 3 ms tick takes 334
    // ticks, or 1002 ms.
    for (int64_t done = 0; done < totalMs; done += tick) {
        ksim::SimClock::AdvanceMs(tick);
        _host->Tick();
        if (progress && done + tick >= nextReport) {
            progress(double(done + tick) / double(totalMs));
            // Moves on by a twentieth of the run, 100 ms for two seconds. Runs shorter than 20 ms
            // would give a step of 0, hence the minimum of 1.
            nextReport += totalMs / 20 > 0 ? totalMs / 20 : 1;
        }
    }
}

bool AsioSession::RunUntil(double seconds, const std::function<bool()>& done) {
    const int64_t totalMs = static_cast<int64_t>(std::llround(seconds * 1000.0));
    const int64_t tick = _facts.tickMs == 0 ? 1 : _facts.tickMs;
    for (int64_t t = 0; t < totalMs; t += tick) {
        ksim::SimClock::AdvanceMs(tick);
        _host->Tick();
        if (done())
            return true;
    }
    // Asked once more after the loop, so zero seconds still tests the condition. After a timeout
    // done() has run twice on the same state, so it should bear repeated calls.
    return done();
}

bool AsioSession::Stop(std::string* error) {
    if (!_host)
        return Fail(error, "no session");
    // The status is kept until the AVStream pins are stopped as well, so a failed ASIO stop
    // doesn't leave them running.
    const NTSTATUS status = _host->Stop();
    if (_avStream && _avStreamRunning) {
        _avStream->Stop(kAvStreamRenderPin);
        _avStream->Stop(kAvStreamCapturePin);
        _avStreamRunning = false;
    }
    if (status != STATUS_SUCCESS)
        return Fail(error, "the ASIO stop failed: " + Hex(static_cast<uint32_t>(status)));
    return true;
}

// Users go before what they were built on: the host before its process, the AVStream peer before
// the device, the device before the driver, and the machine last. Each step checks or resets its
// member, which makes a second call harmless. The virtual USB device is kept, so rendered frames
// can still be counted afterwards.
void AsioSession::End() {
    if (_host)
        _host->Close();
    _host.reset();
    _process.reset();
    _avStreamRender.reset();
    _avStream.reset();
    if (_device)
        _device->Remove();
    _device.reset();
    if (_driverLoaded)
        _machine->UnloadDriver();
    _driverLoaded = false;
    _machine.reset();
}

ReportedLatency AsioSession::Latency() {
    ReportedLatency latency;
    if (!_host)
        return latency;
    const auto r = _host->Message(IM_ASIO_GET_LATENCIES, {}, 20);
    // Both words must have arrived, otherwise valid stays false and the zeros are not to be read
    // as a latency.
    if (r.status != STATUS_SUCCESS || r.information != 20)
        return latency;
    latency.valid = true;
    latency.input = ReplyWord(r, 12);
    latency.output = ReplyWord(r, 16);
    return latency;
}

SessionCounts AsioSession::Counts() const {
    SessionCounts counts;
    if (UsbDeviceRoot* driver = Driver()) {
        // Quanta are summed over all transfer pairs, whereas rendered frames below come from
        // channel 0 alone. Parts of the session that don't exist leave their counts at 0.
        for (const TransferPair& pair : driver->Stream().pairs)
            counts.quanta += pair.quantumCount;
        const DeviceStatistics statistics = driver->Statistics();
        counts.lateInterrupts = statistics.lateInterrupts;
        counts.veryLateInterrupts = statistics.veryLateInterrupts;
    }
    if (_host)
        counts.switches = _host->switches;
    counts.inputFrames = HostInputFrames();
    if (_usb) {
        const auto rendered = _usb->Rendered();
        counts.renderedFrames = rendered.empty() ? 0 : rendered[0].size();
    }
    return counts;
}

uint64_t AsioSession::HostInputFrames() const {
    if (!_host || _host->received.empty())
        return 0;
    // Converts bytes to frames of one channel: at 24 bits, 4800 bytes are 1600 frames.
    return _host->received[0].size() / (_config.bits / 8);
}

std::vector<std::vector<int32_t>> AsioSession::HostInput() const {
    std::vector<std::vector<int32_t>> channels;
    if (!_host)
        return channels;
    const uint32_t bytes = _config.bits / 8;
    for (const std::vector<uint8_t>& ring : _host->received) {
        std::vector<int32_t> samples(ring.size() / bytes);
        for (size_t i = 0; i < samples.size(); ++i) {
            uint32_t v = 0;
            for (uint32_t b = 0; b < bytes; ++b)
                v |= uint32_t(ring[i * bytes + b]) << (8 * b);
            // Moves the sample's sign bit up to bit 31 and shifts back to extend it. At 24 bits,
            // 0x00FFFFFF becomes 0xFFFFFF00 and then -1; at 32 bits both shifts are 0.
            samples[i] = static_cast<int32_t>(v << (32 - 8 * bytes)) >> (32 - 8 * bytes);
        }
        channels.push_back(std::move(samples));
    }
    return channels;
}

std::vector<uint8_t> AsioSession::AvStreamSine() const {
    const uint32_t bytes = _config.avStreamBits / 8;
    const uint32_t room = _avStream->Half(kAvStreamRenderPin).RenderRoom();
    const uint32_t frameBytes = bytes * kAvStreamChannels;
    uint32_t frames = _config.avStreamRate;
    // Cuts the second down to whole frames that fit. With 4-byte frames, a room of 65536 bytes
    // takes 16384 of them.
    if (frames * frameBytes > room)
        frames = room / frameBytes;
    const double full = double((int64_t(1) << (_config.avStreamBits - 1)) - 1) * 0.25;
    std::vector<uint8_t> out(size_t(frames) * frameBytes);
    for (uint32_t f = 0; f < frames; ++f) {
        const int32_t v = static_cast<int32_t>(
            std::lround(full * std::sin(2 * kPi * 500.0 * f / _config.avStreamRate)));
        for (uint32_t c = 0; c < kAvStreamChannels; ++c)
            for (uint32_t b = 0; b < bytes; ++b)
                out[(size_t(f) * kAvStreamChannels + c) * bytes + b] =
                    static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b));
    }
    return out;
}

// Fills one buffer half for one output, keeping the size the caller gave it. Samples start at
// zero, so a hostOutput that writes nothing, or an outputHz of 0, yields silence.
void AsioSession::MakeHalf(uint32_t output, std::vector<uint8_t>& half) {
    const uint32_t bytes = _config.bits / 8;
    std::vector<int32_t> samples(half.size() / bytes, 0);
    const uint64_t first = output < _outputFrames.size() ? _outputFrames[output] : 0;
    if (hostOutput) {
        hostOutput(output, first, samples);
    } else if (_config.outputHz > 0) {
        const double full = double((int64_t(1) << (_config.bits - 1)) - 1) * _config.outputLevel;
        // The phase comes from the frame index in the whole stream, so the sine runs on without a
        // jump from one half to the next.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int32_t>(
                std::lround(full * std::sin(2 * kPi * _config.outputHz * double(first + i) /
                                            _config.sampleRate)));
    }
    // Advances during silence and custom output too, so firstFrame always counts the frames handed
    // out before.
    if (output < _outputFrames.size())
        _outputFrames[output] += samples.size();
    // Stores the low bytes of each sample, lowest first, the same order HostInput reads.
    for (size_t i = 0; i < samples.size(); ++i)
        for (uint32_t b = 0; b < bytes; ++b)
            half[i * bytes + b] =
                static_cast<uint8_t>(static_cast<uint32_t>(samples[i]) >> (8 * b));
}

} // namespace demo
