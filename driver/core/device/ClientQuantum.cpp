#include "device/ClientQuantum.h"

#include <kx/KxAudioClientKind.h>

#include "audio/Mixing.h"

namespace {

ULONG ClampChannels(ULONG count) {
    return count > kBufferSetChannels ? kBufferSetChannels : count;
}

ULONG SampleBytesOf(ULONG bits) {
    return bits == 16 ? 2 : bits == 32 ? 4 : 3;
}

} // namespace

ClientQuantum::ClientQuantum(ULONG captureChannels, ULONG renderChannels, ULONG capacityBytes,
                             const ClientFormat& deviceFormat)
    : _captureChannels(ClampChannels(captureChannels)),
      _renderChannels(ClampChannels(renderChannels)),
      _deviceSampleBytes(SampleBytesOf(deviceFormat.bitDepth)),
      _device{deviceFormat.sampleRate, deviceFormat.bitDepth} {
    ULONG channels = _captureChannels > _renderChannels ? _captureChannels : _renderChannels;
    _channels = (channels + 1) & ~1UL;
    _capacity = capacityBytes;
    if (_channels == 0 || _capacity == 0)
        return;
    _buffers = static_cast<UCHAR*>(
        PoolAllocate(static_cast<SIZE_T>(_channels) * StageCount * _capacity));
    if (_buffers == nullptr)
        return;
    for (ULONG kind = 0; kind < kClientQuantumKinds; ++kind) {
        for (ULONG p = 0; p < Pairs(); ++p) {
            _capture[kind][p] = new SampleRateConverter;
            _render[kind][p] = new BlockedSampleRateConverter;
            if (_capture[kind][p] == nullptr || _render[kind][p] == nullptr)
                return;
        }
    }
    _created = true;
}

ClientQuantum::~ClientQuantum() {
    for (ULONG kind = 0; kind < kClientQuantumKinds; ++kind) {
        for (ULONG p = 0; p < kClientQuantumMaxPairs; ++p) {
            delete _capture[kind][p];
            delete _render[kind][p];
        }
    }
    PoolFree(_buffers);
}

UCHAR* ClientQuantum::Buffer(ULONG channel, Stage stage) const {
    if (_buffers == nullptr || channel >= _channels || stage >= StageCount)
        return nullptr;
    return _buffers + (static_cast<SIZE_T>(channel) * StageCount + stage) * _capacity;
}

ULONG ClientQuantum::DeviceFrameCapacity() const {
    return _capacity / _deviceSampleBytes;
}

void ClientQuantum::Design(ULONG kind, const ClientFormat& client) {
    if (!_created || kind >= kClientQuantumKinds)
        return;
    const SrcFormat format{client.sampleRate, client.bitDepth};
    _designGuard[kind].EnterAttach();
    for (ULONG p = 0; p < Pairs(); ++p) {
        if (!_capture[kind][p]->Design(_device, format) ||
            !_render[kind][p]->Design(format, _device))
            KPLAT_TRACE_ERROR("converters of client kind %lu not designed for %lu Hz, %lu bits",
                              static_cast<unsigned long>(kind),
                              static_cast<unsigned long>(client.sampleRate),
                              static_cast<unsigned long>(client.bitDepth));
    }
    _clientSampleBytes[kind] = SampleBytesOf(client.bitDepth);
    _designGuard[kind].LeaveAttach();
}

void ClientQuantum::PointSet(Stage inputs, Stage outputs, ULONG frames, ULONG sampleBytes) {
    _set.frameCount = frames;
    _set.frameCapacity = sampleBytes != 0 ? _capacity / sampleBytes : 0;
    for (ULONG k = 0; k < kBufferSetChannels; ++k) {
        _set.inputs[k] = k < _captureChannels ? Buffer(k, inputs) : nullptr;
        _set.outputs[k] = k < _renderChannels ? Buffer(k, outputs) : nullptr;
    }
}

ChannelBufferSet* ClientQuantum::BeginQuantum() {
    if (!_created)
        return nullptr;
    for (ULONG k = 0; k < _channels; ++k)
        RtlZeroMemory(Buffer(k, DeviceRender), _capacity);
    PointSet(DeviceCapture, DeviceRender, 0, _deviceSampleBytes);
    return &_set;
}

bool ClientQuantum::RunClient(ULONG kind, AudioClient* client, ULONG frames, Stage capture,
                              Stage render, Stage renderTarget) {
    if (!_designGuard[kind].EnterQuantum())
        return false;
    ULONG clientBytes = _clientSampleBytes[kind];
    const ULONG activeBytes = client->ActiveBitDepth() / 8;
    if (activeBytes > clientBytes)
        clientBytes = activeBytes;
    const ULONG clientCapacity = clientBytes != 0 ? _capacity / clientBytes : 0;
    ULONG clientFrames = 0;
    for (ULONG p = 0; p < Pairs(); ++p) {
        ULONG produced = 0;
        _capture[kind][p]->Process(Buffer(2 * p, DeviceCapture), Buffer(2 * p + 1, DeviceCapture),
                                   frames, Buffer(2 * p, capture), Buffer(2 * p + 1, capture),
                                   clientCapacity, &produced);
        clientFrames = produced;
    }
    // Channels the client does not write must not carry an older quantum.
    for (ULONG k = 0; k < _channels; ++k)
        RtlZeroMemory(Buffer(k, render), static_cast<SIZE_T>(clientFrames) * clientBytes);
    PointSet(capture, render, clientFrames, clientBytes);
    const bool delivered = client->ProcessQuantum(&_set);
    if (delivered) {
        for (ULONG p = 0; p < Pairs(); ++p)
            _render[kind][p]->Process(Buffer(2 * p, render), Buffer(2 * p + 1, render),
                                      clientFrames, Buffer(2 * p, renderTarget),
                                      Buffer(2 * p + 1, renderTarget), frames);
    }
    _designGuard[kind].LeaveQuantum();
    return delivered;
}

void ClientQuantum::RunClients(AudioClient* asio, AudioClient* avStream, ULONG frames,
                               ULONG mixBits, const ChannelLevels& levels) {
    if (!_created)
        return;
    const ULONG capacity = DeviceFrameCapacity();
    if (frames > capacity)
        frames = capacity;
    if (asio != nullptr && asio->IsActive())
        RunClient(AUDIO_CLIENT_ASIO, asio, frames, AsioCapture, AsioRender, DeviceRender);
    if (avStream != nullptr && avStream->IsActive() &&
        RunClient(AUDIO_CLIENT_AVSTREAM, avStream, frames, AvStreamCapture, AvStreamRender,
                  MixSource)) {
        for (ULONG k = 0; k < _renderChannels; ++k)
            MixInto(Buffer(k, DeviceRender), Buffer(k, MixSource), mixBits, frames,
                    LevelToGain(levels.renderLevel[k]), levels.renderMute[k]);
    }
    PointSet(DeviceCapture, DeviceRender, frames, _deviceSampleBytes);
}

ULONG64 ClientQuantum::DroppedCaptureFrames(ULONG kind) const {
    ULONG64 total = 0;
    if (kind < kClientQuantumKinds)
        for (ULONG p = 0; p < Pairs(); ++p)
            total += _capture[kind][p] != nullptr ? _capture[kind][p]->DroppedFrames() : 0;
    return total;
}

ULONG64 ClientQuantum::PaddedRenderFrames(ULONG kind) const {
    ULONG64 total = 0;
    if (kind < kClientQuantumKinds)
        for (ULONG p = 0; p < Pairs(); ++p)
            total += _render[kind][p] != nullptr ? _render[kind][p]->PaddedFrames() : 0;
    return total;
}
