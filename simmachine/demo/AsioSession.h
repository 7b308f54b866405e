// An ASIO host session through the driver on a simulated machine: the driver loaded with
// its model factory, a virtual device of one product id plugged in, the ASIO host peer in
// a process of its own (owner of the ASIO client, with every channel of the device laid
// out), optionally the AVStream pins running too, and the simulated clock driven in the
// host's timer ticks.
//
//   demo::AsioSession session(config);
//   if (!session.Begin(&error)) ...          // load, plug, open, format, layout, ready
//   session.Start(&error);                   // IM_ASIO_START
//   session.Run(2.0, progress);              // two simulated seconds of ticks
//   session.Stop(&error);
//   session.End();                           // close, remove, unload (leak checks)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ksim/Process.h"
#include "simmachine/Machine.h"
#include "simmachine/peers/AsioHostPeer.h"
#include "simmachine/peers/AvStreamPeer.h"
#include "simmachine/usb/VirtualAudioDevice.h"

class UsbDeviceRoot;

namespace demo {

struct SessionConfig {
    uint16_t productId = 0xA361;
    int packetsPerQuantum = 0; // 0: as the buffer size decides (its own default: the model's)
    uint32_t bufferFrames = 0; // 0: the buffer of the packets per quantum
    uint32_t sampleRate = 48000;
    uint32_t bits = 24;
    // What the device captures (loopback off).
    simm::CaptureSource capture = simm::CaptureSource::Sine;
    double captureHz = 440.0;
    // The host's output: a sine on every output channel (0: silence).
    double outputHz = 1000.0;
    double outputLevel = 0.5;
    // The AVStream capture and render pins (stereo) also run, at this format (rate 0: they
    // don't); the render pin starts with a second of a quiet sine in its ring.
    uint32_t avStreamRate = 0;
    uint32_t avStreamBits = 16;
};

struct ReportedLatency {
    bool valid = false;
    uint32_t input = 0, output = 0; // frames
};

struct SessionFacts {
    uint32_t captureChannels = 0, renderChannels = 0;
    uint32_t deviceBits = 0;
    double deviceRate = 0;
    uint32_t asioBits = 0, asioRate = 0;
    int packetsPerQuantum = 0; // as the driver reports it
    uint32_t bufferFrames = 0;
    uint32_t tickMs = 0;
};

struct SessionCounts {
    uint64_t quanta = 0;   // processed by the driver's transfer pairs
    uint32_t switches = 0; // the host's buffer switches
    uint64_t inputFrames = 0;
    uint64_t renderedFrames = 0;
    uint32_t lateInterrupts = 0, veryLateInterrupts = 0;
};

// The host timer's period in ms for a buffer size and packets per quantum (at least 1).
uint32_t HostTickMs(int packetsPerQuantum, uint32_t bufferFrames);

class AsioSession {
  public:
    explicit AsioSession(SessionConfig config);
    ~AsioSession();
    AsioSession(const AsioSession&) = delete;
    AsioSession& operator=(const AsioSession&) = delete;

    bool Begin(std::string* error);
    bool Start(std::string* error);
    // Ticks for seconds of simulated time; progress(fraction done) after every 1/20.
    void Run(double seconds, const std::function<void(double)>& progress = nullptr);
    // Ticks until done() or seconds have passed; true when done() held.
    bool RunUntil(double seconds, const std::function<bool()>& done);
    bool Stop(std::string* error);
    // Closes the host's handle, removes the device and unloads the driver; idempotent.
    void End();

    ReportedLatency Latency(); // IM_ASIO_GET_LATENCIES now
    const SessionFacts& Facts() const { return _facts; }
    // The driver's counts are its processing's own: ask after Stop (or before Start).
    SessionCounts Counts() const;
    // Frames of input 0 the host has taken; any time.
    uint64_t HostInputFrames() const;
    const SessionConfig& Config() const { return _config; }

    simm::VirtualAudioDevice& Usb() { return *_usb; }
    simm::AsioHostPeer& Host() { return *_host; }
    UsbDeviceRoot* Driver() const; // the device object; null before Begin
    // The host's input, per channel, as samples of the ASIO format.
    std::vector<std::vector<int32_t>> HostInput() const;
    // Replaces what the host writes (output channel, frame index in the host's output
    // stream, its buffer of the half's frames as samples); default: the configured sine.
    std::function<void(uint32_t output, uint64_t firstFrame, std::vector<int32_t>& half)>
        hostOutput;

  private:
    void MakeHalf(uint32_t output, std::vector<uint8_t>& half);
    // A second of a quiet 500 Hz sine for the AVStream render pin, as much as its ring holds.
    std::vector<uint8_t> AvStreamSine() const;

    SessionConfig _config;
    SessionFacts _facts;
    std::unique_ptr<simm::Machine> _machine;
    std::shared_ptr<simm::VirtualAudioDevice> _usb;
    std::unique_ptr<simm::Device> _device;
    std::unique_ptr<ksim::SimProcess> _process;
    std::unique_ptr<simm::AsioHostPeer> _host;
    std::unique_ptr<simm::AvStreamPeer> _avStream;
    std::shared_ptr<simm::PendingIo> _avStreamRender; // its stream pointer, kept pending
    bool _avStreamRunning = false;
    bool _driverLoaded = false;
    std::vector<uint64_t> _outputFrames; // frames written per output so far
};

} // namespace demo
