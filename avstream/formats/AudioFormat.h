// The format rules of the audio streaming pins: which proposed formats are accepted, and
// which format a pin offers in a data intersection. IRQL: PASSIVE_LEVEL.
#pragma once

#include "kplat/KsMedia.h"

inline constexpr ULONG kIntersectionNoneSize = sizeof(KSDATAFORMAT);                         // 64
inline constexpr ULONG kIntersectionWaveSize = sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE);    // 104
inline constexpr ULONG kIntersectionDsoundSize =
    sizeof(KSDATAFORMAT) + 2 * sizeof(ULONG) + sizeof(WAVEFORMATEXTENSIBLE); // 112

// The format's WAVEFORMATEX by its specifier (WAVEFORMATEX or DSOUND), null when the format
// is too short for it or has another specifier.
const WAVEFORMATEX* KxWaveFormatOf(const KSDATAFORMAT* format);

// STATUS_SUCCESS or STATUS_NO_MATCH: the pin (id and descriptor of the filter's streaming pin,
// `render` giving the direction), the format and the range it was matched to.
NTSTATUS ValidateAudioFormat(bool render, ULONG pinId, const KSPIN_DESCRIPTOR_EX* pin,
                             const KSDATAFORMAT* format, const KSDATARANGE* range);

// The intersection of the caller's range with one of the pin's ranges, by the size
// protocol: size 0 asks for the size (STATUS_BUFFER_OVERFLOW), a smaller buffer is
// STATUS_BUFFER_TOO_SMALL, else the format is written; *dataSize is the result's size.
NTSTATUS IntersectAudioRange(const KSDATARANGE* caller, const KSDATARANGE* ours, ULONG bufferSize,
                             PVOID data, PULONG dataSize);
