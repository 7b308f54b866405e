// Sizes and limits of the polyphase sample-rate converter.
#pragma once

#include "kplat/KernelTypes.h"

constexpr ULONG kSrcPhaseCount = 36;
constexpr ULONG kSrcTapsPerPhase = 36;
constexpr ULONG kSrcTapCount = kSrcPhaseCount * kSrcTapsPerPhase; // 1296

// Largest block of new input frames and of output frames per call.
constexpr ULONG kSrcMaxBlockFrames = 40960;
// History ahead of each block in the work buffers: 36 samples and one spare.
constexpr ULONG kSrcHistoryLength = kSrcTapsPerPhase + 1;
// The kernel reads whole vectors: a few samples past the newest one (always
// with zero coefficients) must exist in the buffer.
constexpr ULONG kSrcKernelOverread = 3;
constexpr ULONG kSrcWorkLength = kSrcHistoryLength + kSrcMaxBlockFrames + kSrcKernelOverread;
// Output pairs one call can produce: one more than the block limit.
constexpr ULONG kSrcStagingFrames = kSrcMaxBlockFrames + 1;

// Rates accepted by SetRates, in Hz.
constexpr float kSrcMinRate = 100.0f;
constexpr float kSrcMaxRate = 300000.0f;
// The position left by a call must stay within the history (at most 37),
// which bounds the phase step to 36 x 37 - 1: down-conversion below 1/37.
constexpr ULONG kSrcMaxPhaseStep = kSrcPhaseCount * kSrcHistoryLength - 1;

// Float input is limited to this magnitude (non-finite values become 0), so
// that no input can drive the filter sums to infinity or NaN.
constexpr float kSrcFloatInputLimit = 1024.0f;

// The stream state starts at these values and every work sample at kSrcTiny,
// which keeps the arithmetic away from denormal numbers.
constexpr float kSrcTiny = 1e-15f;
constexpr LONG kSrcResetPhase = 18;
constexpr ULONG kSrcResetPosition = 19;

// Encodings of the sample arrays.
enum SrcEncoding : ULONG {
    SrcEncodingInt16 = 0,
    SrcEncodingInt24 = 1, // packed in 3 bytes, low byte first
    SrcEncodingFloat32 = 2,
};
