// The clients' part of each quantum: the converters of each client kind, the channel
// buffers of the processing stages, and the clients run between a model's unpacking of the
// capture and its packing of the render.
#include <kx/KxAudioClientKind.h>

#include "device/AudioDeviceBase.h"

namespace {

// The reference model's buffers.
constexpr ULONG kDefaultChannelBufferBytes = 3552;

} // namespace

ULONG AudioDeviceBase::ChannelBufferBytes() {
    return kDefaultChannelBufferBytes;
}

void AudioDeviceBase::SetClientFormat(ULONG kind, const ClientFormat& format) {
    if (_quantum != nullptr)
        _quantum->Design(kind, format);
}

ChannelBufferSet* AudioDeviceBase::BeginClientQuantum() {
    // The clients' time of this quantum, whether or not the model keeps a dashboard.
    _quantumTime = KeQueryPerformanceCounter(nullptr).QuadPart;
    return _quantum != nullptr ? _quantum->BeginQuantum() : nullptr;
}

void AudioDeviceBase::RunClientsQuantum(ULONG frames, ULONG mixBits) {
    if (_quantum == nullptr)
        return;
    _quantum->RunClients(asioClient, avStreamClient, frames, mixBits, Levels());
}
