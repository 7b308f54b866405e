// An ASIO host session on a plugged device, as the ASIO driver runs one: the host peer
// opens the device, lays out the area, starts, and after every simulated tick takes the
// pending input and performs its buffer switches. What the host sends is chosen by the
// session: silence, a sine, or its own input back (loopback).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "ksim/Process.h"
#include "simmachine/Machine.h"
#include "simmachine/peers/AsioHostPeer.h"

namespace session {

enum class HostOutput { Silence, Sine, Loopback };

struct AsioSessionOptions {
    std::vector<uint32_t> inputs{0, 1};  // device channels the host records
    std::vector<uint32_t> outputs{0, 1}; // device channels the host plays
    uint32_t bufferFrames = 64;
    uint32_t bits = 24;
    uint32_t sampleRate = 48000;
    HostOutput output = HostOutput::Silence;
    double sineHz = 1000.0;
    double sineAmplitude = 0.5; // of full scale
    int64_t tickMs = 1;         // simulated time between two host ticks
};

class AsioHostSession {
  public:
    AsioHostSession(simm::Device& device, const AsioSessionOptions& options);
    ~AsioHostSession(); // stops and closes

    // Open, shared buffer, layout, format and ready; the first failing status.
    NTSTATUS Open();
    NTSTATUS Start();
    // Ticks of options.tickMs until ms of simulated time have passed.
    void RunMs(int64_t ms);
    NTSTATUS Stop();
    void Close();
    // The device went away: the session closes its handle without a stop.
    void Abandon();

    // What the host recorded, decoded per input: samples of the session's bit depth.
    std::vector<std::vector<int32_t>> Recorded() const;
    // What the host sent, per output, in samples.
    const std::vector<std::vector<int32_t>>& Sent() const { return _sent; }
    simm::AsioHostPeer& Peer() { return *_peer; }
    const AsioSessionOptions& Options() const { return _options; }
    uint32_t Ticks() const { return _ticks; }

  private:
    void MakeOutput(uint32_t output, std::vector<uint8_t>& half);
    int32_t Decode(const uint8_t* at) const;
    void Encode(int32_t value, uint8_t* at) const;
    uint32_t SampleBytes() const { return _options.bits / 8; }

    AsioSessionOptions _options;
    ksim::SimProcess _process{"asio host"};
    std::unique_ptr<simm::AsioHostPeer> _peer;
    std::vector<size_t> _looped;           // input bytes of each output's channel sent back
    std::vector<std::vector<int32_t>> _sent;
    uint64_t _sineFrame = 0;
    uint32_t _ticks = 0;
    bool _started = false;
};

} // namespace session
