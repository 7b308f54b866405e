// Audio data formats and ranges as the system's audio stack proposes them.
#pragma once

#include <cstring>
#include <vector>

#include "kplat/KsMedia.h"

namespace avtest {

struct Wave {
    unsigned channels = 2;
    unsigned rate = 48000;
    unsigned bits = 24;
    unsigned tag = WAVE_FORMAT_PCM;
    int blockAlign = -1; // -1: channels x bytes
    GUID subFormat = KSDATAFORMAT_SUBTYPE_PCM; // of an extensible format
};

inline WAVEFORMATEXTENSIBLE WaveOf(const Wave& w) {
    WAVEFORMATEXTENSIBLE x{};
    x.Format.wFormatTag = static_cast<WORD>(w.tag);
    x.Format.nChannels = static_cast<WORD>(w.channels);
    x.Format.nSamplesPerSec = w.rate;
    x.Format.wBitsPerSample = static_cast<WORD>(w.bits);
    x.Format.nBlockAlign = static_cast<WORD>(w.blockAlign >= 0 ? w.blockAlign : w.channels * w.bits / 8);
    x.Format.nAvgBytesPerSec = x.Format.nBlockAlign * w.rate;
    if (w.tag == WAVE_FORMAT_EXTENSIBLE) {
        x.Format.cbSize = 22;
        x.Samples.wValidBitsPerSample = static_cast<WORD>(w.bits);
        x.SubFormat = w.subFormat;
    }
    return x;
}

// A KSDATAFORMAT_WAVEFORMATEX (or its extensible form) with the given specifier.
inline std::vector<uint8_t> WaveFormat(const Wave& w, const GUID& specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) {
    const bool dsound = memcmp(&specifier, &KSDATAFORMAT_SPECIFIER_DSOUND, sizeof(GUID)) == 0;
    const size_t waveAt = dsound ? offsetof(KSDATAFORMAT_DSOUND, BufferDesc.WaveFormatEx) : sizeof(KSDATAFORMAT);
    const size_t waveSize = w.tag == WAVE_FORMAT_EXTENSIBLE ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
    std::vector<uint8_t> out(waveAt + waveSize);
    KSDATAFORMAT head{};
    head.FormatSize = static_cast<ULONG>(out.size());
    head.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    head.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    head.Specifier = specifier;
    memcpy(out.data(), &head, sizeof(head));
    WAVEFORMATEXTENSIBLE x = WaveOf(w);
    memcpy(out.data() + waveAt, &x, waveSize);
    return out;
}

// A caller's KSDATARANGE_AUDIO.
inline std::vector<uint8_t> AudioRange(ULONG maxChannels, ULONG minBits, ULONG maxBits, ULONG minRate,
                                       ULONG maxRate,
                                       const GUID& specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) {
    KSDATARANGE_AUDIO r{};
    r.DataRange.FormatSize = sizeof(r);
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    r.DataRange.Specifier = specifier;
    r.MaximumChannels = maxChannels;
    r.MinimumBitsPerSample = minBits;
    r.MaximumBitsPerSample = maxBits;
    r.MinimumSampleFrequency = minRate;
    r.MaximumSampleFrequency = maxRate;
    std::vector<uint8_t> out(sizeof(r));
    memcpy(out.data(), &r, sizeof(r));
    return out;
}

// A wildcard range: every GUID open.
inline std::vector<uint8_t> WildcardRange() {
    KSDATARANGE r{};
    r.FormatSize = sizeof(r);
    std::vector<uint8_t> out(sizeof(r));
    memcpy(out.data(), &r, sizeof(r));
    return out;
}

template <typename T> T As(const std::vector<uint8_t>& bytes, size_t at = 0) {
    T value{};
    if (bytes.size() >= at + sizeof(T))
        memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

} // namespace avtest
