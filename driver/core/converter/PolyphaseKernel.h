// The inner loop of the converter: for every output pair, the two adjacent
// phases of the prototype, interpolated linearly, applied to both channels.
#pragma once

#include "converter/SrcConstants.h"
#include "kplat/KernelTypes.h"

// Coefficients are laid out over a window of 37 samples that starts one sample
// before the oldest tap of a phase, padded to whole vectors with zeros.
constexpr ULONG kSrcKernelWidth = 40;
static_assert(kSrcKernelWidth >= kSrcTapsPerPhase + 1 &&
              kSrcKernelWidth - (kSrcTapsPerPhase + 1) <= kSrcKernelOverread);

struct PolyphaseTable {
    // base[p][1 + j] = taps[36 j + p] for p = 0..35; base[36][j] = taps[36 j],
    // phase 0 one input sample earlier (the neighbour of phase 35).
    alignas(32) float base[kSrcPhaseCount + 1][kSrcKernelWidth];
    // base[p + 1] - base[p]: a fraction f between p and p + 1 weighs
    // (1 - f) x base[p] + f x base[p + 1] = base[p] + f x slope[p].
    alignas(32) float slope[kSrcPhaseCount][kSrcKernelWidth];
};

void BuildPolyphaseTable(const float* taps, PolyphaseTable& table);

// inputRate x 36 / outputRate = phaseStep + fractionStep / denominator, exactly.
struct PolyphaseStep {
    ULONG phaseStep;     // integer part
    LONG64 fractionStep; // fractional part, in units of 1 / denominator
    LONG64 denominator;  // > fractionStep
    float inverse;       // 1 / denominator
};

struct PolyphaseState {
    LONG phase;      // 0..35, counts down within one input sample
    LONG64 fraction; // 0 <= fraction < denominator: fraction / denominator is the weight of
                     // phase + 1
    ULONG position;  // input position of the next output, relative to the block
};

// Produces one output pair (channel 0, channel 1) into staging for every
// position <= frames, at most stagingFrames pairs, and returns their number.
// channel0/channel1 are the work buffers: history then the block, the oldest
// window sample of position P at index P - entry position. On return
// state.position is the position after the last output (not yet reduced by
// frames).
ULONG RunPolyphaseKernel(const PolyphaseTable& table, const float* channel0, const float* channel1,
                         ULONG frames, const PolyphaseStep& step, PolyphaseState& state,
                         float* staging, ULONG stagingFrames);
