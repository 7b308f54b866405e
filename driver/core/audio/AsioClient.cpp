#include "audio/AsioClient.h"

#include <kx/KxCallbackMessages.h>

namespace {

constexpr WCHAR kAsioDebugFlags[] = KPLAT_TEXT("AsioDebugFlags");
constexpr WCHAR kAsioSilenceHead[] = KPLAT_TEXT("AsioSilenceHead");
constexpr WCHAR kAsioPreferredBufferSize[] = KPLAT_TEXT("AsioPreferredBufferSize");
constexpr WCHAR kAsioBitDepth[] = KPLAT_TEXT("AsioBitDepth");
constexpr WCHAR kAsioSampleRate[] = KPLAT_TEXT("AsioSampleRate");
constexpr WCHAR kInputLatencyAdjustment[] = KPLAT_TEXT("InputLatencyAdjustment");
constexpr WCHAR kOutputLatencyAdjustment[] = KPLAT_TEXT("OutputLatencyAdjustment");

constexpr ULONG kLatencyColumnFrames[kAsioLatencyColumns] = {64, 128, 256, 512, 1024, 2048, 4096};
constexpr ULONG kMaxAttachFrames = 4096;

constexpr ULONG kHeaderAck = offsetof(AsioBufferHeader, ack);
constexpr ULONG kHeaderPendingQuanta = offsetof(AsioBufferHeader, pendingQuanta);
constexpr ULONG kHeaderInputWritePos = offsetof(AsioBufferHeader, inputWritePos);
constexpr ULONG kHeaderWrapCount = offsetof(AsioBufferHeader, wrapCount);
constexpr ULONG kHeaderWrapTime = offsetof(AsioBufferHeader, wrapTime);
constexpr ULONG kInputRecordWritePos = 24;
constexpr ULONG kOutputRecordReadPos = 12;

template <class T> T ReadRecord(const UCHAR* area, ULONG offset) {
    T record;
    RtlCopyMemory(&record, area + offset, sizeof(record));
    return record;
}

ULONG ReadStored(ParameterStore& store, const WCHAR* name, bool* present) {
    ULONG value = 0;
    *present = NT_SUCCESS(store.Read(name, &value));
    return *present ? value : 0;
}

} // namespace

AsioClient::AsioClient(AudioClientDevice& device)
    : AudioClient(device, AUDIO_CLIENT_ASIO, MakeClientFormat(48000.0f, 24)) {}

AsioClient::~AsioClient() {
    AsioClient::SaveSettings();
}

LONG AsioClient::LoadSettings() {
    ParameterStore& store = _device.ClientSettings();
    bool present = false;
    ULONG value = ReadStored(store, kAsioDebugFlags, &present);
    if (present)
        _debugFlags = value;
    value = ReadStored(store, kAsioSilenceHead, &present);
    if (present)
        _silenceHead = value;
    value = ReadStored(store, kAsioPreferredBufferSize, &present);
    if (present && value >= kAsioMinBufferFrames && value <= kAsioMaxBufferFrames)
        _preferredBufferFrames = value;
    else
        store.Write(kAsioPreferredBufferSize, _preferredBufferFrames);

    // A stored depth or rate the converters can't serve counts as missing.
    value = ReadStored(store, kAsioBitDepth, &present);
    if (present && IsSupportedBitDepth(value)) {
        AudioClient::SetBitDepth(value);
    } else {
        if (_format.bitDepth == 0)
            AudioClient::SetBitDepth(24);
        store.Write(kAsioBitDepth, _format.bitDepth);
    }
    value = ReadStored(store, kAsioSampleRate, &present);
    if (present && IsSupportedSampleRate(value))
        AudioClient::SetSampleRate(value);
    else
        store.Write(kAsioSampleRate, static_cast<ULONG>(_format.sampleRate));
    return 0;
}

LONG AsioClient::SaveSettings() {
    ParameterStore& store = _device.ClientSettings();
    store.Write(kAsioPreferredBufferSize, _preferredBufferFrames);
    _lock.Acquire();
    const ClientFormat pending = _pendingFormat;
    _lock.Release();
    if (pending.bitDepth != 0)
        store.Write(kAsioBitDepth, pending.bitDepth);
    if (pending.sampleRate > 0.0f)
        store.Write(kAsioSampleRate, static_cast<ULONG>(pending.sampleRate));
    return 0;
}

void AsioClient::RequestReset() {
    _device.RequestReset();
}

LONG AsioClient::SetBitDepth(ULONG bits) {
    if (!IsSupportedBitDepth(bits))
        return kAudioClientFailed;
    _lock.Acquire();
    const ULONG old = _active != 0 || _pendingFormat.bitDepth == 0 ? _format.bitDepth
                                                                    : _pendingFormat.bitDepth;
    _pendingFormat.bitDepth = bits;
    _pendingFormat.bytesPerSample = bits / 8;
    const bool tell = _active != 0 && old != bits;
    _lock.Release();
    if (tell)
        _device.BroadcastAsioCallback(static_cast<ULONG>(AsioCallbackCode::DriverResetRequest));
    SaveSettings();
    return 0;
}

LONG AsioClient::SetSampleRate(ULONG rate) {
    if (!IsSupportedSampleRate(rate))
        return kAudioClientFailed;
    _lock.Acquire();
    const float old = _active != 0 || _pendingFormat.sampleRate == 0.0f ? _format.sampleRate
                                                                         : _pendingFormat.sampleRate;
    _pendingFormat.sampleRate = static_cast<float>(rate);
    const bool tell = _active != 0 && old != static_cast<float>(rate);
    _lock.Release();
    if (tell)
        _device.BroadcastAsioCallback(static_cast<ULONG>(AsioCallbackCode::FormatChanged));
    SaveSettings();
    return 0;
}

void AsioClient::ClearSharedBufferAck() {
    if (IsAttached())
        WriteAreaWord(kHeaderAck, 0);
}

ULONG AsioClient::GetSampleRateKhz() {
    return GetSampleRate() / 1000;
}

LONG AsioClient::TryClaim() {
    return InterlockedExchange(&_claimed, 1) == 1 ? kAudioClientRefused : 0;
}

void AsioClient::Release() {
    InterlockedExchange(&_claimed, 0);
}

void AsioClient::WriteAreaWord(ULONG offset, ULONG value) {
    WriteRelease(reinterpret_cast<LONG*>(_area + offset), static_cast<LONG>(value));
}

bool AsioClient::ValidateLayout(const UCHAR* area, ULONG size) {
    if (area == nullptr || size < kAsioHeaderSize)
        return false;
    const AsioBufferHeader header = ReadRecord<AsioBufferHeader>(area, 0);
    if (header.version != kAsioBufferVersion)
        return false;
    if (header.inputCount > kAsioMaxChannels || header.outputCount > kAsioMaxChannels ||
        header.inputCount + header.outputCount > kAsioMaxChannels)
        return false;
    if (header.bufferFrames == 0 || header.bufferFrames > kMaxAttachFrames)
        return false;
    const ULONG total = header.inputCount + header.outputCount;
    if (!RangeFits(header.inputDescOffset, 1ULL * kAsioDescriptorSize * header.inputCount, size) ||
        !RangeFits(header.outputDescOffset, 1ULL * kAsioDescriptorSize * header.outputCount, size) ||
        !RangeFits(header.kernelRecordOffset, 1ULL * kAsioKernelRecordSize * total, size) ||
        header.inputDescOffset < kAsioHeaderSize || header.outputDescOffset < kAsioHeaderSize ||
        header.kernelRecordOffset < kAsioHeaderSize || header.kernelRecordOffset % 4 != 0)
        return false;

    for (ULONG i = 0; i < header.inputCount; ++i) {
        const auto d = ReadRecord<AsioInputChannelDescriptor>(
            area, header.inputDescOffset + i * kAsioDescriptorSize);
        if (d.channel >= kBufferSetChannels || d.ringBytes == 0 ||
            d.ringOffset < kAsioHeaderSize || !RangeFits(d.ringOffset, d.ringBytes, size))
            return false;
        _inputs[i] = InputRing{d.channel, d.ringOffset, d.ringBytes, 0,
                               header.kernelRecordOffset + i * kAsioKernelRecordSize,
                               d.sampleRate};
    }
    for (ULONG o = 0; o < header.outputCount; ++o) {
        const ULONG at = header.outputDescOffset + o * kAsioDescriptorSize;
        const auto d = ReadRecord<AsioOutputChannelDescriptor>(area, at);
        // The read position starts one half behind the host, inside the ring.
        if (d.channel >= kBufferSetChannels || d.ringBytes == 0 ||
            header.bufferBytes >= d.ringBytes || d.ringOffset < kAsioHeaderSize ||
            !RangeFits(d.ringOffset, d.ringBytes, size) || at % 4 != 0)
            return false;
        _outputs[o] =
            OutputRing{d.channel,
                       d.ringOffset,
                       d.ringBytes,
                       header.bufferBytes,
                       static_cast<ULONG>(at + offsetof(AsioOutputChannelDescriptor, writePos)),
                       header.kernelRecordOffset +
                           (header.inputCount + o) * kAsioKernelRecordSize,
                       d.ringFrames};
    }
    _inputCount = header.inputCount;
    _outputCount = header.outputCount;
    _bufferFrames = header.bufferFrames;
    _bufferBytes = header.bufferBytes;
    _kernelRecordOffset = header.kernelRecordOffset;
    return true;
}

LONG AsioClient::AttachSharedBuffer(UCHAR* area, ULONG size) {
    _exclusion.EnterAttach();
    WriteRelease(&_attached, 0);
    if (!ValidateLayout(area, size)) {
        _inputCount = 0;
        _outputCount = 0;
        _exclusion.LeaveAttach();
        KPLAT_TRACE_ERROR("ASIO layout refused");
        return kAudioClientFailed;
    }
    _area = area;
    _areaSize = size;
    _inputWritePos = 0;
    _wrapCount = 0;

    WriteAreaWord(offsetof(AsioBufferHeader, deviceWord104), 0);
    WriteAreaWord(offsetof(AsioBufferHeader, deviceWord96), 0);
    _attachedPackets = _device.GetActivePacketsPerQuantum();
    WriteAreaWord(offsetof(AsioBufferHeader, devicePacketsPerQuantum),
                  static_cast<ULONG>(_attachedPackets));
    WriteAreaWord(offsetof(AsioBufferHeader, deviceWord100), 0);
    WriteAreaWord(kHeaderInputWritePos, 0);
    const ULONGLONG noTime = 0;
    RtlCopyMemory(_area + kHeaderWrapTime, &noTime, sizeof(noTime));
    WriteAreaWord(kHeaderWrapCount, 0);

    const ULONG halfBytes = _bufferFrames * (ActiveBitDepth() / 8);
    for (ULONG i = 0; i < _inputCount; ++i) {
        const InputRing& ring = _inputs[i];
        const ULONG record[7] = {_bufferFrames,   halfBytes,      2 * halfBytes, halfBytes,
                                 ring.sampleRate, ring.ringBytes, 0};
        RtlCopyMemory(_area + ring.recordOffset, record, sizeof(record));
    }
    for (ULONG o = 0; o < _outputCount; ++o) {
        const OutputRing& ring = _outputs[o];
        const ULONG record[4] = {ring.ringFrames, ring.ringBytes, ring.ringBytes, ring.readPos};
        RtlCopyMemory(_area + ring.recordOffset, record, sizeof(record));
    }
    WriteRelease(&_attached, 1);
    _exclusion.LeaveAttach();
    return 0;
}

void AsioClient::ResetInputPositions() {
    _exclusion.EnterAttach();
    for (ULONG i = 0; i < _inputCount; ++i)
        _inputs[i].writePos = 0;
    _inputWritePos = 0;
    if (IsAttached())
        WriteAreaWord(kHeaderInputWritePos, 0);
    _exclusion.LeaveAttach();
}

LONG AsioClient::Start() {
    WriteRelease(&_measuredOutputFrames, 0);
    WriteRelease(&_measurePending, 1);
    const LONG blocked = CheckNotBlocked();
    if (blocked != 0)
        return blocked;
    ApplyPendingFormat();
    if (IsAttached())
        _device.SetPacketsPerQuantum(PpqForBufferFrames(_bufferFrames));
    // Both input positions begin at 0 with the stream: the host's read position is
    // cleared by its own start.
    ResetInputPositions();
    return Activate();
}

LONG AsioClient::Stop() {
    WriteRelease(&_expectedOutputFrames, 0);
    WriteRelease(&_measuredOutputFrames, 0);
    return Deactivate();
}

ULONG AsioClient::BufferFramesForPpq(LONG packetsPerQuantum) {
    if (packetsPerQuantum <= 1)
        return 64;
    if (packetsPerQuantum >= 6)
        return 2048;
    return 64u << (packetsPerQuantum - 1);
}

LONG AsioClient::PpqForBufferFrames(ULONG frames) {
    LONG packets = 1;
    for (ULONG limit = 64; packets < 6 && frames > limit; limit <<= 1)
        ++packets;
    return packets;
}

ULONG AsioClient::DefaultBufferFrames() {
    LONG packets = _device.GetPacketsPerQuantum();
    if (packets < 1)
        packets = 1;
    if (packets > 6)
        packets = 6;
    return kAsioMinBufferFrames << (packets - 1);
}

LONG AsioClient::SetPreferredBufferSize(ULONG frames) {
    if (frames < kAsioMinBufferFrames || frames > kAsioMaxBufferFrames)
        return kAudioClientFailed;
    _preferredBufferFrames = frames;
    SaveSettings();
    return 0;
}

ULONG AsioClient::LatencyColumnFrames() {
    return IsAttached() ? _bufferFrames : DefaultBufferFrames();
}

ULONG AsioClient::Latency(LONG packetsPerQuantum, const AsioLatencyTable& table,
                          const WCHAR* adjustmentName) {
    if (packetsPerQuantum < 1 || packetsPerQuantum > static_cast<LONG>(kAsioLatencyRows))
        return 0;
    const ULONG frames = LatencyColumnFrames();
    ULONG column = 0;
    for (ULONG c = 0; c < kAsioLatencyColumns; ++c)
        if (kLatencyColumnFrames[c] == frames)
            column = c;
    bool present = false;
    const LONG adjustment =
        static_cast<LONG>(ReadStored(_device.ClientSettings(), adjustmentName, &present));
    const LONGLONG value = static_cast<LONGLONG>(table[packetsPerQuantum - 1][column]) + adjustment;
    const LONGLONG scaled = value * GetSampleRate() / 48000;
    return scaled < 0 ? 0 : static_cast<ULONG>(scaled);
}

ULONG AsioClient::GetInputLatency(LONG packetsPerQuantum, const AsioLatencyTable& table) {
    return Latency(packetsPerQuantum, table, kInputLatencyAdjustment);
}

ULONG AsioClient::GetOutputLatency(LONG packetsPerQuantum, const AsioLatencyTable& table) {
    return Latency(packetsPerQuantum, table, kOutputLatencyAdjustment);
}

LONG AsioClient::SilenceHeadFrames() {
    const LONG measured = ReadAcquire(&_measuredOutputFrames);
    if (measured != 0)
        return measured;
    if (IsAttached() && _attachedPackets > 0) {
        const LONG expected =
            static_cast<LONG>(3 * _bufferFrames) - static_cast<LONG>(GetSampleRate() / 1000);
        WriteRelease(&_expectedOutputFrames, expected);
        return expected;
    }
    return 0;
}

ULONG AsioClient::HostWritePosition(const OutputRing& ring) const {
    const ULONG position = static_cast<ULONG>(
        ReadAcquire(reinterpret_cast<const LONG*>(_area + ring.writePosOffset)));
    return position < ring.ringBytes ? position : ring.readPos;
}

ULONG AsioClient::FramesAvailable(ULONG output) {
    const ULONG sampleBytes = ActiveBitDepth() / 8;
    if (!IsAttached() || output >= _outputCount || sampleBytes == 0)
        return 0;
    const OutputRing& ring = _outputs[output];
    const ULONG write = HostWritePosition(ring);
    const ULONG waiting = write >= ring.readPos ? write - ring.readPos
                                                : write + ring.ringBytes - ring.readPos;
    return waiting / sampleBytes;
}

void AsioClient::NoteInputWrap() {
    ++_wrapCount;
    WriteAreaWord(kHeaderWrapCount, _wrapCount);
    const LONGLONG time = _device.QuantumTime();
    RtlCopyMemory(_area + kHeaderWrapTime, &time, sizeof(time));
}

void AsioClient::CopyIntoRing(const InputRing& ring, ULONG* position, const UCHAR* source,
                              ULONG bytes, bool* wrapped) {
    UCHAR* base = _area + ring.ringOffset;
    while (bytes != 0) {
        const ULONG space = ring.ringBytes - *position;
        const ULONG piece = bytes < space ? bytes : space;
        RtlCopyMemory(base + *position, source, piece);
        source += piece;
        bytes -= piece;
        *position += piece;
        if (*position == ring.ringBytes) {
            *position = 0;
            *wrapped = true;
        }
    }
}

void AsioClient::CopyFromRing(OutputRing& ring, UCHAR* destination, ULONG bytes, bool silence) {
    UCHAR* base = _area + ring.ringOffset;
    while (bytes != 0) {
        const ULONG space = ring.ringBytes - ring.readPos;
        const ULONG piece = bytes < space ? bytes : space;
        RtlCopyMemory(destination, base + ring.readPos, piece);
        if (silence)
            RtlZeroMemory(base + ring.readPos, piece);
        destination += piece;
        bytes -= piece;
        ring.readPos += piece;
        if (ring.readPos == ring.ringBytes)
            ring.readPos = 0;
    }
}

bool AsioClient::ProcessQuantum(ChannelBufferSet* buffers) {
    if (buffers == nullptr || !IsAttached() || !_exclusion.EnterQuantum())
        return false;
    const ULONG sampleBytes = ActiveBitDepth() / 8;
    const ULONG bytes = sampleBytes * buffers->frameCount;
    ++_quantumCount;

    for (ULONG i = 0; i < _inputCount; ++i) {
        InputRing& ring = _inputs[i];
        const UCHAR* source = buffers->inputs[ring.channel];
        if (source == nullptr)
            continue;
        bool wrapped = false;
        CopyIntoRing(ring, &ring.writePos, source, bytes, &wrapped);
        WriteAreaWord(ring.recordOffset + kInputRecordWritePos, ring.writePos);
        if (i + 1 == _inputCount) {
            _inputWritePos = ring.writePos;
            WriteAreaWord(kHeaderInputWritePos, _inputWritePos);
            if (wrapped)
                NoteInputWrap();
            InterlockedIncrement(reinterpret_cast<LONG*>(_area + kHeaderPendingQuanta));
        }
    }

    for (ULONG o = 0; o < _outputCount; ++o) {
        OutputRing& ring = _outputs[o];
        UCHAR* destination = buffers->outputs[ring.channel];
        if (destination == nullptr)
            continue;
        if (o + 1 == _outputCount && InterlockedExchange(&_measurePending, 0) != 0 &&
            sampleBytes != 0) {
            const ULONG write = HostWritePosition(ring);
            const ULONG waiting = write >= ring.readPos ? write - ring.readPos
                                                        : write + ring.ringBytes - ring.readPos;
            const LONG measured = static_cast<LONG>(waiting / sampleBytes) -
                                  static_cast<LONG>(ActiveSampleRate() / 1000);
            WriteRelease(&_measuredOutputFrames, measured);
            if (measured != ReadAcquire(&_expectedOutputFrames))
                _device.BroadcastAsioCallback(
                    static_cast<ULONG>(AsioCallbackCode::LatenciesChanged));
        }
        CopyFromRing(ring, destination, bytes, _silenceHead != 0);
        WriteAreaWord(ring.recordOffset + kOutputRecordReadPos, ring.readPos);
    }
    _exclusion.LeaveQuantum();
    return true;
}
