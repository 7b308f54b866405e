#include "session/AsioHostSession.h"

#include <cmath>

#include <kx/KxMessageIds.h>

#include "simmachine/peers/PeerMessages.h"

namespace session {

AsioHostSession::AsioHostSession(simm::Device& device, const AsioSessionOptions& options)
    : _options(options), _peer(std::make_unique<simm::AsioHostPeer>(device, _process)),
      _looped(options.outputs.size(), 0), _sent(options.outputs.size()) {
    _peer->makeOutput = [this](uint32_t output, std::vector<uint8_t>& half) {
        MakeOutput(output, half);
    };
}

AsioHostSession::~AsioHostSession() {
    Close();
}

NTSTATUS AsioHostSession::Open() {
    if (!_peer->Open())
        return STATUS_UNSUCCESSFUL;
    NTSTATUS status = _peer->GetSharedBuffer();
    if (status != STATUS_SUCCESS)
        return status;
    const simm::AsioLayoutRequest layout{_options.inputs, _options.outputs, _options.bufferFrames,
                                         _options.bits, _options.sampleRate};
    if (!_peer->LayOut(layout))
        return STATUS_UNSUCCESSFUL;
    status = _peer->Message(IM_ASIO_SET_FORMAT, simm::Words({_options.bits, _options.sampleRate}))
                 .status;
    if (status != STATUS_SUCCESS)
        return status;
    return _peer->Ready();
}

NTSTATUS AsioHostSession::Start() {
    const NTSTATUS status = _peer->Start();
    _started = status == STATUS_SUCCESS;
    return status;
}

void AsioHostSession::RunMs(int64_t ms) {
    const int64_t tick = _options.tickMs > 0 ? _options.tickMs : 1;
    for (int64_t passed = 0; passed < ms; passed += tick) {
        ksim::SimClock::AdvanceMs(tick);
        ksim::SimClock::WaitForIdle();
        _peer->Tick();
        ++_ticks;
    }
}

NTSTATUS AsioHostSession::Stop() {
    if (!_started)
        return STATUS_SUCCESS;
    _started = false;
    return _peer->Stop();
}

void AsioHostSession::Close() {
    if (_peer && _peer->Application() != nullptr) {
        Stop();
        _peer->Close();
    }
}

void AsioHostSession::Abandon() {
    _started = false;
    if (_peer && _peer->Application() != nullptr)
        _peer->Close();
}

int32_t AsioHostSession::Decode(const uint8_t* at) const {
    const uint32_t bytes = SampleBytes();
    uint32_t value = 0;
    for (uint32_t b = 0; b < bytes; ++b)
        value |= uint32_t(at[b]) << (8 * b);
    const uint32_t shift = 32 - 8 * bytes;
    return static_cast<int32_t>(value << shift) >> shift;
}

void AsioHostSession::Encode(int32_t value, uint8_t* at) const {
    for (uint32_t b = 0; b < SampleBytes(); ++b)
        at[b] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * b));
}

std::vector<std::vector<int32_t>> AsioHostSession::Recorded() const {
    std::vector<std::vector<int32_t>> samples;
    const uint32_t bytes = SampleBytes();
    for (const auto& channel : _peer->received) {
        std::vector<int32_t> decoded(channel.size() / bytes);
        for (size_t i = 0; i < decoded.size(); ++i)
            decoded[i] = Decode(channel.data() + i * bytes);
        samples.push_back(std::move(decoded));
    }
    return samples;
}

void AsioHostSession::MakeOutput(uint32_t output, std::vector<uint8_t>& half) {
    const uint32_t bytes = SampleBytes();
    const size_t frames = half.size() / bytes;
    switch (_options.output) {
    case HostOutput::Silence:
        break;
    case HostOutput::Sine: {
        const double full = std::ldexp(1.0, static_cast<int>(_options.bits) - 1) - 1.0;
        for (size_t i = 0; i < frames; ++i) {
            const double t = double(_sineFrame + i) / _options.sampleRate;
            const double v = _options.sineAmplitude * full * std::sin(2 * M_PI * _options.sineHz * t);
            Encode(static_cast<int32_t>(std::lround(v)), half.data() + i * bytes);
        }
        if (output + 1 == _options.outputs.size())
            _sineFrame += frames;
        break;
    }
    case HostOutput::Loopback: {
        // The input of the same device channel, oldest first; silence until it is there.
        const uint32_t channel = _options.outputs[output];
        const std::vector<uint8_t>* input = nullptr;
        for (size_t i = 0; i < _options.inputs.size() && i < _peer->received.size(); ++i)
            if (_options.inputs[i] == channel)
                input = &_peer->received[i];
        if (input != nullptr && input->size() >= _looped[output] + half.size()) {
            std::copy(input->begin() + static_cast<long>(_looped[output]),
                      input->begin() + static_cast<long>(_looped[output] + half.size()),
                      half.begin());
            _looped[output] += half.size();
        }
        break;
    }
    }
    for (size_t i = 0; i < frames; ++i)
        _sent[output].push_back(Decode(half.data() + i * bytes));
}

} // namespace session
