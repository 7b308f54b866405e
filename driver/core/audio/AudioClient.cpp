/*
 * Keeps one client's sample format, stream reference and blocked state under one lock. Format
 * setters only queue a value; ApplyPendingFormat moves it into use before a start, while Activate
 * and Deactivate take and give back the device's stream reference. The quantum path takes no lock
 * and reads the copies that UseFormatLocked publishes.
 */
#include "audio/AudioClient.h"

bool IsSupportedBitDepth(ULONG bits) {
    return bits == 16 || bits == 24 || bits == 32;
}

bool IsSupportedSampleRate(ULONG rate) {
    return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000;
}

// Rate 0 and depth 0 mark the pending format as empty. UseFormatLocked may run here without the
// lock, since nobody else has the object yet.
AudioClient::AudioClient(AudioClientDevice& device, ULONG kind, const ClientFormat& initial)
    : _device(device), _kind(kind), _format(initial), _pendingFormat(MakeClientFormat(0.0f, 0)) {
    _lock.Create();
    UseFormatLocked(initial);
}

void AudioClient::UseFormatLocked(const ClientFormat& format) {
    _format = format;
    WriteRelease(&_quantumBits, static_cast<LONG>(format.bitDepth));
    WriteRelease(&_quantumRate, static_cast<LONG>(format.sampleRate));
}

AudioClient::~AudioClient() = default;

LONG AudioClient::SaveSettings() {
    return 0;
}

LONG AudioClient::LoadSettings() {
    return 0;
}

void AudioClient::Initialize() {
    // This virtual call reaches a derived class's override, which it could not do from the base
    // constructor.
    LoadSettings();
    // The converters serve the format in use from the start.
    _device.SetClientFormat(_kind, _format);
}

bool AudioClient::IsActive() {
    _lock.Acquire();
    const bool active = _active != 0;
    _lock.Release();
    return active;
}

NTSTATUS AudioClient::Activate() {
    _lock.Acquire();
    NTSTATUS status = STATUS_SUCCESS;
    if (_active == 0) {
        // The lock stays held across the start, so two concurrent callers can't both see an
        // inactive client and take two references.
        status = _device.StartStream();
        if (NT_SUCCESS(status) || status == STATUS_PENDING) {
            _quantumCount = 0;
            _active = 1;
        }
    }
    _lock.Release();
    return status;
}

NTSTATUS AudioClient::Deactivate() {
    _lock.Acquire();
    NTSTATUS status = STATUS_SUCCESS;
    if (_active != 0) {
        status = _device.StopStream(false);
        // The client counts as inactive even when StopStream reports an error; the caller still
        // gets that status.
        _active = 0;
    }
    _lock.Release();
    return status;
}

void AudioClient::RequestReset() {}

LONG AudioClient::SetBitDepth(ULONG bits) {
    if (!IsSupportedBitDepth(bits))
        return kAudioClientFailed;
    _lock.Acquire();
    _pendingFormat.bitDepth = bits;
    _pendingFormat.bytesPerSample = bits / 8;
    _lock.Release();
    return 0;
}

LONG AudioClient::SetSampleRate(ULONG rate) {
    if (!IsSupportedSampleRate(rate))
        return kAudioClientFailed;
    _lock.Acquire();
    _pendingFormat.sampleRate = static_cast<float>(rate);
    _lock.Release();
    return 0;
}

void AudioClient::ClearSharedBufferAck() {}

bool AudioClient::ApplyPendingFormat() {
    _lock.Acquire();
    if (_active != 0) {
        _lock.Release();
        return false;
    }
    // A zero field falls back to the format in use: with 44100/16 in use and only 24 bits pending,
    // the result is 44100/24.
    const ULONG bits = _pendingFormat.bitDepth != 0 ? _pendingFormat.bitDepth : _format.bitDepth;
    const float rate =
        _pendingFormat.sampleRate != 0.0f ? _pendingFormat.sampleRate : _format.sampleRate;
    _pendingFormat = MakeClientFormat(0.0f, 0);
    const bool changed = bits != _format.bitDepth || rate != _format.sampleRate;
    if (changed)
        UseFormatLocked(MakeClientFormat(rate, bits));
    const ClientFormat designed = _format;
    _lock.Release();
    // The device call needs PASSIVE_LEVEL and no lock, hence the copy taken before the release.
    if (changed)
        _device.SetClientFormat(_kind, designed);
    return true;
}

LONG AudioClient::Block() {
    _lock.Acquire();
    LONG result = kAudioClientRefused;
    // Refuses an active client as well as a second Block; one Unblock always clears the state.
    if (_blocked == 0 && _active == 0) {
        _blocked = 1;
        result = 0;
    }
    _lock.Release();
    return result;
}

LONG AudioClient::Unblock() {
    _lock.Acquire();
    _blocked = 0;
    _lock.Release();
    return 0;
}

LONG AudioClient::CheckNotBlocked() {
    _lock.Acquire();
    const LONG result = _blocked != 0 ? kAudioClientRefused : 0;
    _lock.Release();
    return result;
}

ULONG AudioClient::GetBitDepth() {
    _lock.Acquire();
    const ULONG bits =
        _active == 0 && _pendingFormat.bitDepth != 0 ? _pendingFormat.bitDepth : _format.bitDepth;
    _lock.Release();
    return bits;
}

ULONG AudioClient::GetSampleRate() {
    _lock.Acquire();
    const float rate = _active == 0 && _pendingFormat.sampleRate != 0.0f
                           ? _pendingFormat.sampleRate
                           : _format.sampleRate;
    _lock.Release();
    // The supported rates are whole numbers that a float holds exactly, so the cast loses nothing.
    return static_cast<ULONG>(rate);
}

// The AVStream capture loop indexes the input buffers by this count, so it must stay within the
// device's channels.
void AudioClient::SetInputChannels(ULONG count) {
    const ULONG limit = _device.CaptureChannelCount();
    _inputChannels = count > limit ? limit : count;
}

void AudioClient::SetOutputChannels(ULONG count) {
    const ULONG limit = _device.RenderChannelCount();
    _outputChannels = count > limit ? limit : count;
}
