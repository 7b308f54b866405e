/*
 * Moves interleaved samples between the device's per-channel buffers and two shared rings, one for
 * capture and one for render. AttachSharedBuffer checks a half's layout and keeps private copies
 * of its ring offsets and sizes; StartPin and StopPin then switch each direction and hold the
 * stream while a pin runs. Each quantum renders first and captures second, working from a private
 * position that is published afterwards. The exclusion object keeps attaching and quantum
 * processing apart.
 */
#include "audio/AvStreamClient.h"

namespace {

constexpr WCHAR kOutputGateCount[] = KPLAT_TEXT("OutputGateCount");
constexpr WCHAR kDefeat2ChannelReposition[] = KPLAT_TEXT("Defeat2ChannelOutputReposition");

constexpr ULONG kRenderStateRun = 3;

constexpr ULONG kWriteIndex = offsetof(AvStreamBufferHeader, writeIndex);
constexpr ULONG kReadIndex = offsetof(AvStreamBufferHeader, readIndex);
constexpr ULONG kBytesPlayed = offsetof(AvStreamBufferHeader, bytesPlayed);
constexpr ULONG kRenderState = offsetof(AvStreamBufferHeader, renderState);
constexpr ULONG kAcknowledgement = offsetof(AvStreamBufferHeader, acknowledgement);

// The acquire keeps later ring reads from moving ahead of the index read. base + offset must be
// 4-byte aligned.
ULONG ReadWord(const UCHAR* base, ULONG offset) {
    return static_cast<ULONG>(ReadAcquire(reinterpret_cast<const LONG*>(base + offset)));
}

// The release makes samples stored earlier visible before the new index.
void WriteWord(UCHAR* base, ULONG offset, ULONG value) {
    WriteRelease(reinterpret_cast<LONG*>(base + offset), static_cast<LONG>(value));
}

} // namespace

const char* PinTypeName(ULONG pinType) {
    switch (pinType) {
    case 1:
        return "AVSM_AUDIO_CAPTURE_PIN";
    case 2:
        return "AVSM_AUDIO_RENDER_PIN";
    case 4:
        return "AVSM_MIDI_CAPTURE_PIN";
    case 8:
        return "AVSM_MIDI_RENDER_PIN";
    default:
        return "Unknown";
    }
}

AvStreamClient::AvStreamClient(AudioClientDevice& device)
    : AudioClient(device, AUDIO_CLIENT_AVSTREAM, MakeClientFormat(44100.0f, 16)) {}

// Parked requests are flushed while the device reference and this object are still usable.
AvStreamClient::~AvStreamClient() {
    _device.FlushCaptureThresholdRequests();
    _device.FlushRenderStreamPointers();
}

LONG AvStreamClient::LoadSettings() {
    ParameterStore& store = _device.ClientSettings();
    ULONG value = 0;
    // A value that can't be read leaves the field as it was, and the load still succeeds.
    if (NT_SUCCESS(store.Read(kOutputGateCount, &value)))
        _outputGateCount = value;
    if (NT_SUCCESS(store.Read(kDefeat2ChannelReposition, &value)))
        _defeat2ChannelReposition = value;
    return 0;
}

LONG AvStreamClient::SetBitDepth(ULONG bits) {
    if (!IsSupportedBitDepth(bits))
        return kAudioClientFailed;
    // A running stream can't change its depth, so only the value already in use is accepted and
    // nothing is queued. While inactive, the base class queues the value for the next StartPin.
    if (IsActive())
        return bits == ActiveBitDepth() ? 0 : STATUS_INVALID_DEVICE_REQUEST;
    return AudioClient::SetBitDepth(bits);
}

LONG AvStreamClient::SetSampleRate(ULONG rate) {
    if (!IsSupportedSampleRate(rate))
        return kAudioClientFailed;
    // Same rule as for the depth: asking for 48000 while 44100 is running is refused, asking for
    // 44100 again succeeds.
    if (IsActive())
        return rate == ActiveSampleRate() ? 0 : STATUS_INVALID_DEVICE_REQUEST;
    return AudioClient::SetSampleRate(rate);
}

void AvStreamClient::ClearSharedBufferAck() {
    // Attach also replaces the header pointers under this exclusion, so they can't change between
    // the test and the write.
    _exclusion.EnterAttach();
    if (_capture.header != nullptr)
        WriteWord(_capture.header, kAcknowledgement, 0);
    if (_render.header != nullptr)
        WriteWord(_render.header, kAcknowledgement, 0);
    _exclusion.LeaveAttach();
}

LONG AvStreamClient::AttachSharedBuffer(ULONG pinType, UCHAR* half, ULONG halfSize) {
    if (pinType != kAvStreamCapturePin && pinType != kAvStreamRenderPin)
        return kAudioClientFailed;
    if (half == nullptr || halfSize < sizeof(AvStreamBufferHeader))
        return kAudioClientFailed;
    // The half is shared memory, so the checks and the later use both work on this one local copy;
    // reading the fields again could give different values.
    AvStreamBufferHeader header;
    RtlCopyMemory(&header, half, sizeof(header));
    if (header.version != kAvStreamHeaderVersion ||
        !RangeFits(header.ringRecordOffset, sizeof(AvStreamRingRecord), halfSize) ||
        !RangeFits(header.kernelRecordOffset, sizeof(AvStreamKernelRecord), halfSize) ||
        header.kernelRecordOffset < sizeof(AvStreamBufferHeader) ||
        header.kernelRecordOffset % 4 != 0)
        return kAudioClientFailed;
    AvStreamRingRecord ring;
    RtlCopyMemory(&ring, half + header.ringRecordOffset, sizeof(ring));
    // A half without a ring record (too many channels for one) moves nothing.
    if (ring.ringBytes != 0 &&
        (ring.ringOffset < sizeof(AvStreamBufferHeader) ||
         !RangeFits(ring.ringOffset, ring.ringBytes, halfSize)))
        return kAudioClientFailed;

    // All checks are done by now, so a refused layout leaves the previous attachment untouched.
    // From here a quantum must not see a half-updated target, such as a new header with the old
    // ring size.
    _exclusion.EnterAttach();
    Half& target = pinType == kAvStreamCapturePin ? _capture : _render;
    target.header = half;
    target.size = halfSize;
    target.ringOffset = ring.ringOffset;
    target.ringBytes = ring.ringBytes;
    target.recordOffset = header.kernelRecordOffset;
    target.position = 0;
    const AvStreamKernelRecord record{ring.samplesPerSecond, ring.ringBytes, 0};
    RtlCopyMemory(half + header.kernelRecordOffset, &record, sizeof(record));
    _exclusion.LeaveAttach();
    return 0;
}

LONG AvStreamClient::StartPin(ULONG pinType) {
    const LONG blocked = CheckNotBlocked();
    if (blocked != 0)
        return blocked;
    // Does nothing if the other pin already has the stream active; the new pin then runs in the
    // format in use.
    ApplyPendingFormat();
    _startRate = ActiveSampleRate();
    LONG status = 0;
    // Both pins share one stream reference, taken by the first. A pending start counts as success,
    // and its status is passed on to the caller.
    if (ActivePins() == 0)
        status = Activate();
    if (!NT_SUCCESS(status) && status != STATUS_PENDING)
        return status;
    // The gate is loaded before the pin's bit is set, because Render starts counting it down as
    // soon as it sees the bit.
    if (pinType == kAvStreamRenderPin)
        _gateRemaining = _outputGateCount;
    if (pinType == kAvStreamCapturePin || pinType == kAvStreamRenderPin)
        InterlockedOr(&_activePins, static_cast<LONG>(pinType));
    return status;
}

LONG AvStreamClient::StopPin(ULONG pinType) {
    // Clearing the bit first stops later quanta from serving this pin. The stream itself stops
    // only when no pin is left, and the pin's parked requests are flushed last.
    if (pinType == kAvStreamCapturePin || pinType == kAvStreamRenderPin)
        InterlockedAnd(&_activePins, ~static_cast<LONG>(pinType));
    LONG status = 0;
    if (ActivePins() == 0)
        status = Deactivate();
    if (pinType == kAvStreamCapturePin)
        _device.FlushCaptureThresholdRequests();
    else if (pinType == kAvStreamRenderPin)
        _device.FlushRenderStreamPointers();
    return status;
}

// The index comes from shared memory and may hold any value. One outside the ring is replaced by
// our own position, which callers then see as an empty ring.
ULONG AvStreamClient::OtherIndex(const Half& half, ULONG offset) const {
    const ULONG index = ReadWord(half.header, offset);
    return index < half.ringBytes ? index : half.position;
}

// Called after the quantum's samples are copied, so a reader of the index never gets ahead of the
// data.
void AvStreamClient::PublishPosition(Half& half, ULONG indexOffset) {
    WriteWord(half.header, indexOffset, half.position);
    WriteWord(half.header, half.recordOffset + offsetof(AvStreamKernelRecord, position),
              half.position);
}

void AvStreamClient::ZeroOutputs(ChannelBufferSet* buffers, ULONG channels, ULONG firstFrame,
                                 ULONG sampleBytes) {
    // Without this test the unsigned subtraction below would wrap to a huge length.
    if (firstFrame >= buffers->frameCount)
        return;
    for (ULONG c = 0; c < channels; ++c)
        if (buffers->outputs[c] != nullptr)
            RtlZeroMemory(buffers->outputs[c] + firstFrame * sampleBytes,
                          (buffers->frameCount - firstFrame) * sampleBytes);
}

bool AvStreamClient::Render(ChannelBufferSet* buffers, ULONG sampleBytes) {
    const ULONG deviceChannels = _device.RenderChannelCount();
    const ULONG channels = OutputChannels();
    Half& half = _render;
    // With nothing to play, the device's outputs are still zeroed so that old buffer contents
    // aren't heard.
    if (buffers->frameCount == 0 || (ActivePins() & kAvStreamRenderPin) == 0 ||
        half.header == nullptr || half.ringBytes == 0 || channels == 0) {
        ZeroOutputs(buffers, deviceChannels, 0, sampleBytes);
        return false;
    }
    const ULONG frameBytes = channels * sampleBytes;
    const ULONG write = OtherIndex(half, kWriteIndex);
    // Handles a write index that has wrapped: with a 1000-byte ring, position 900 and write 100
    // give 100 + 1000 - 900 = 200 bytes. Equal indexes mean empty.
    const ULONG ringFilled = write >= half.position ? write - half.position
                                                    : write + half.ringBytes - half.position;
    // Rounds down to whole frames: 202 bytes of 16-bit stereo are 50 frames, and the last 2 bytes
    // wait for a later quantum.
    const ULONG available = ringFilled / frameBytes;
    // Holds back output for a number of quanta after the start, counting only those that find data
    // in the ring. A count of 2 gives two silent quanta that consume nothing, so the data builds
    // up meanwhile.
    if (_gateRemaining > 0 && ringFilled != 0) {
        --_gateRemaining;
        ZeroOutputs(buffers, deviceChannels, 0, sampleBytes);
        return false;
    }
    if (available == 0) {
        ZeroOutputs(buffers, deviceChannels, 0, sampleBytes);
        return false;
    }
    const ULONG frames = available < buffers->frameCount ? available : buffers->frameCount;
    // Stereo goes to the last two device channels unless the setting turns that off: with 8 device
    // channels, first is 6. Other channel counts start at channel 0.
    const ULONG first = channels == 2 && _defeat2ChannelReposition == 0 && deviceChannels >= 2
                            ? deviceChannels - 2
                            : 0;
    const bool running = ReadWord(half.header, kRenderState) == kRenderStateRun;
    const UCHAR* ring = half.header + half.ringOffset;
    ULONG consumed = 0;
    for (ULONG frame = 0; frame < frames; ++frame) {
        // Channels outside the stream's range get silence for each frame played.
        for (ULONG c = 0; c < deviceChannels; ++c)
            if (buffers->outputs[c] != nullptr && (c < first || c >= first + channels))
                RtlZeroMemory(buffers->outputs[c] + frame * sampleBytes, sampleBytes);
        for (ULONG j = 0; j < channels; ++j) {
            // A sample is not split at the ring's end: with 1000 ring bytes and 3-byte samples,
            // position 999 restarts at 0.
            if (half.position + sampleBytes > half.ringBytes)
                half.position = 0;
            // A channel without a buffer still advances the position below, which keeps the
            // remaining channels in step with the interleaving.
            UCHAR* out = first + j < kBufferSetChannels ? buffers->outputs[first + j] : nullptr;
            if (out != nullptr) {
                // In any other render state the samples are consumed but replaced by silence.
                if (running)
                    RtlCopyMemory(out + frame * sampleBytes, ring + half.position, sampleBytes);
                else
                    RtlZeroMemory(out + frame * sampleBytes, sampleBytes);
            }
            half.position += sampleBytes;
            if (half.position >= half.ringBytes)
                half.position = 0;
            consumed += sampleBytes;
        }
    }
    // The running total lives in the header, so the count continues from the value found there.
    ULONGLONG played = 0;
    RtlCopyMemory(&played, half.header + kBytesPlayed, sizeof(played));
    played += consumed;
    RtlCopyMemory(half.header + kBytesPlayed, &played, sizeof(played));
    // Fills the rest of a short quantum: with 30 of 64 frames available, frames 30 to 63 become
    // silence.
    ZeroOutputs(buffers, deviceChannels, frames, sampleBytes);
    PublishPosition(half, kReadIndex);
    _device.CompleteRenderStreamPointers(consumed);
    return true;
}

void AvStreamClient::Capture(ChannelBufferSet* buffers, ULONG sampleBytes) {
    Half& half = _capture;
    const ULONG channels = InputChannels();
    if ((ActivePins() & kAvStreamCapturePin) == 0 || half.header == nullptr ||
        half.ringBytes == 0 || channels == 0)
        return;
    UCHAR* ring = half.header + half.ringOffset;
    for (ULONG frame = 0; frame < buffers->frameCount; ++frame) {
        for (ULONG j = 0; j < channels; ++j) {
            if (half.position + sampleBytes > half.ringBytes)
                half.position = 0;
            const UCHAR* in = buffers->inputs[j];
            // A missing input is recorded as silence, so every frame keeps its full set of
            // channels.
            if (in != nullptr)
                RtlCopyMemory(ring + half.position, in + frame * sampleBytes, sampleBytes);
            else
                RtlZeroMemory(ring + half.position, sampleBytes);
            half.position += sampleBytes;
            if (half.position >= half.ringBytes)
                half.position = 0;
        }
    }
    // The index must be published before the threshold check, since completing the parked request
    // may lead the reader to look at it at once.
    PublishPosition(half, kWriteIndex);
    CheckCaptureThreshold();
}

void AvStreamClient::CheckCaptureThreshold() {
    const Half& half = _capture;
    const ULONG read = OtherIndex(half, kReadIndex);
    // Same wrap arithmetic as in Render, with our position as the writer: position 100 and read
    // 900 in a 1000-byte ring give 200 bytes filled.
    const ULONG filled = half.position >= read ? half.position - read
                                               : half.position + half.ringBytes - read;
    if (filled >= static_cast<ULONG>(ReadAcquire(&_captureThreshold)))
        _device.CompleteCaptureThresholdRequest();
}

bool AvStreamClient::ProcessQuantum(ChannelBufferSet* buffers) {
    const ULONG sampleBytes = ActiveBitDepth() / 8;
    // When the exclusion refuses entry, the quantum is skipped with its buffers untouched. The
    // test comes last because a successful entry must be paired with LeaveQuantum.
    if (buffers == nullptr || sampleBytes == 0 || !_exclusion.EnterQuantum())
        return false;
    ++_quantumCount;
    // The result reports only whether render data was consumed; capture runs either way.
    const bool rendered = Render(buffers, sampleBytes);
    Capture(buffers, sampleBytes);
    _exclusion.LeaveQuantum();
    return rendered;
}
