#include "formats/AudioFormat.h"

#include "entry/DriverEntry.h"

namespace {

bool Same(const GUID& a, const GUID& b) { return RtlEqualMemory(&a, &b, sizeof(GUID)); }
bool OpenOrSame(const GUID& caller, const GUID& ours) { return Same(caller, GUID_NULL) || Same(caller, ours); }

bool IsListedRate(ULONG rate) { return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000; }

// Bytes 2 to 15 as in the PCM subtype: a subtype made from a wave-format tag.
bool IsWaveTagSubtype(const GUID& sub) {
    return RtlEqualMemory(reinterpret_cast<const UCHAR*>(&sub) + 2,
                          reinterpret_cast<const UCHAR*>(&KSDATAFORMAT_SUBTYPE_PCM) + 2, 14);
}

ULONG ChannelMask(ULONG channels) {
    switch (channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 4: return 0x107;
    case 6: return 0x3F;
    case 8: return 0xFF;
    case 18: return 0x3FFFF;
    default: return 0;
    }
}

const KSDATARANGE_AUDIO* AudioRangeOf(const KSDATARANGE* range) {
    return range->FormatSize >= sizeof(KSDATARANGE_AUDIO) ? reinterpret_cast<const KSDATARANGE_AUDIO*>(range)
                                                          : nullptr;
}

// The wave format's fields against the range; `listedRates` for WAVEFORMATEX formats.
bool WaveFits(const WAVEFORMATEX& wave, const KSDATARANGE_AUDIO& range, bool listedRates) {
    if (wave.nChannels == 0 || wave.nChannels > range.MaximumChannels)
        return false;
    if (KxOsMajorVersion() <= 5)
        return wave.wBitsPerSample == 24 && wave.nSamplesPerSec == 48000;
    if (wave.wBitsPerSample < range.MinimumBitsPerSample || wave.wBitsPerSample > range.MaximumBitsPerSample)
        return false;
    if (wave.nSamplesPerSec < range.MinimumSampleFrequency || wave.nSamplesPerSec > range.MaximumSampleFrequency)
        return false;
    return !listedRates || IsListedRate(wave.nSamplesPerSec);
}

// The samples the pins move: 16 or 24-bit PCM, the block alignment of packed samples.
bool WaveIsPcm(const WAVEFORMATEX& wave, const UCHAR* end) {
    if (wave.wBitsPerSample != 16 && wave.wBitsPerSample != 24)
        return false;
    if (wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(&wave);
        if (reinterpret_cast<const UCHAR*>(ext + 1) > end || !Same(ext->SubFormat, KSDATAFORMAT_SUBTYPE_PCM))
            return false;
    } else if (wave.wFormatTag != WAVE_FORMAT_PCM) {
        return false;
    }
    return wave.nBlockAlign == (wave.wBitsPerSample / 8) * wave.nChannels;
}

} // namespace

const WAVEFORMATEX* KxWaveFormatOf(const KSDATAFORMAT* format) {
    if (Same(format->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) &&
        format->FormatSize >= sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX))
        return &reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX*>(format)->WaveFormatEx;
    if (Same(format->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND) &&
        format->FormatSize >= offsetof(KSDATAFORMAT_DSOUND, BufferDesc.WaveFormatEx) + sizeof(WAVEFORMATEX))
        return &reinterpret_cast<const KSDATAFORMAT_DSOUND*>(format)->BufferDesc.WaveFormatEx;
    return nullptr;
}

NTSTATUS ValidateAudioFormat(bool render, ULONG pinId, const KSPIN_DESCRIPTOR_EX* pin,
                             const KSDATAFORMAT* format, const KSDATARANGE* range) {
    PAGED_CODE();
    const KSPIN_DATAFLOW flow = render ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
    if (pinId > 1 || pin == nullptr || pin->PinDescriptor.DataFlow != flow ||
        pin->PinDescriptor.Communication != KSPIN_COMMUNICATION_SINK)
        return STATUS_NO_MATCH;
    if (format == nullptr || range == nullptr || !Same(format->MajorFormat, range->MajorFormat) ||
        !Same(format->SubFormat, range->SubFormat) || !Same(format->Specifier, range->Specifier) ||
        !IsWaveTagSubtype(format->SubFormat))
        return STATUS_NO_MATCH;
    const KSDATARANGE_AUDIO* audio = AudioRangeOf(range);
    const WAVEFORMATEX* wave = KxWaveFormatOf(format);
    if (audio == nullptr || wave == nullptr)
        return STATUS_NO_MATCH;
    const bool listedRates = Same(format->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
    const UCHAR* end = reinterpret_cast<const UCHAR*>(format) + format->FormatSize;
    if (!WaveFits(*wave, *audio, listedRates) || !WaveIsPcm(*wave, end))
        return STATUS_NO_MATCH;
    return STATUS_SUCCESS;
}

NTSTATUS IntersectAudioRange(const KSDATARANGE* caller, const KSDATARANGE* ours, ULONG bufferSize,
                             PVOID data, PULONG dataSize) {
    PAGED_CODE();
    *dataSize = 0;
    if (!OpenOrSame(caller->MajorFormat, ours->MajorFormat) || !OpenOrSame(caller->SubFormat, ours->SubFormat) ||
        !OpenOrSame(caller->Specifier, ours->Specifier))
        return STATUS_NO_MATCH;
    ULONG size;
    if (Same(ours->Specifier, KSDATAFORMAT_SPECIFIER_NONE))
        size = kIntersectionNoneSize;
    else if (Same(ours->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX))
        size = kIntersectionWaveSize;
    else if (Same(ours->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND))
        size = kIntersectionDsoundSize;
    else
        return STATUS_NO_MATCH;

    KSDATAFORMAT head;
    RtlCopyMemory(&head, ours, sizeof(head));
    head.FormatSize = size;
    if (size == kIntersectionNoneSize) {
        *dataSize = size;
        if (bufferSize == 0)
            return STATUS_BUFFER_OVERFLOW;
        if (bufferSize < size)
            return STATUS_BUFFER_TOO_SMALL;
        RtlCopyMemory(data, &head, size);
        return STATUS_SUCCESS;
    }

    const KSDATARANGE_AUDIO* range = AudioRangeOf(ours);
    if (range == nullptr)
        return STATUS_NO_MATCH;
    ULONG channels = range->MaximumChannels, rate = 48000, bits = 24;
    if (!Same(caller->Specifier, GUID_NULL)) {
        const KSDATARANGE_AUDIO* asked = AudioRangeOf(caller);
        if (asked == nullptr)
            return STATUS_NO_MATCH;
        const bool any = asked->MaximumChannels == 0xFFFFFFFF;
        channels = any ? range->MaximumChannels
                       : (asked->MaximumChannels < range->MaximumChannels ? asked->MaximumChannels
                                                                          : range->MaximumChannels);
        if (asked->MinimumSampleFrequency > range->MaximumSampleFrequency ||
            asked->MaximumSampleFrequency < range->MinimumSampleFrequency)
            return STATUS_NO_MATCH;
        rate = any ? 48000
                   : (asked->MaximumSampleFrequency < range->MaximumSampleFrequency ? asked->MaximumSampleFrequency
                                                                                    : range->MaximumSampleFrequency);
        if (!IsListedRate(rate))
            return STATUS_NO_MATCH;
        if (asked->MinimumBitsPerSample > range->MaximumBitsPerSample ||
            asked->MaximumBitsPerSample < range->MinimumBitsPerSample)
            return STATUS_NO_MATCH;
        bits = any ? 24
                   : (asked->MaximumBitsPerSample < range->MaximumBitsPerSample ? asked->MaximumBitsPerSample
                                                                                : range->MaximumBitsPerSample);
    }
    const ULONG mask = ChannelMask(channels);
    if (mask == 0)
        return STATUS_NO_MATCH;
    *dataSize = size;
    if (bufferSize == 0)
        return STATUS_BUFFER_OVERFLOW;
    if (bufferSize < size)
        return STATUS_BUFFER_TOO_SMALL;

    WAVEFORMATEXTENSIBLE wave = {};
    wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.Format.nChannels = static_cast<WORD>(channels);
    wave.Format.nSamplesPerSec = rate;
    wave.Format.wBitsPerSample = static_cast<WORD>(bits);
    wave.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    wave.Format.nAvgBytesPerSec = wave.Format.nBlockAlign * rate;
    wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    wave.Samples.wValidBitsPerSample = static_cast<WORD>(bits);
    wave.dwChannelMask = mask;
    wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    head.SampleSize = wave.Format.nBlockAlign;
    auto* out = static_cast<UCHAR*>(data);
    RtlZeroMemory(out, size);
    RtlCopyMemory(out, &head, sizeof(head));
    const ULONG waveAt = size == kIntersectionWaveSize ? sizeof(KSDATAFORMAT)
                                                       : ULONG(offsetof(KSDATAFORMAT_DSOUND, BufferDesc.WaveFormatEx));
    RtlCopyMemory(out + waveAt, &wave, sizeof(wave));
    return STATUS_SUCCESS;
}
