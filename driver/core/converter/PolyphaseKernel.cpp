#include "converter/PolyphaseKernel.h"

void BuildPolyphaseTable(const float* taps, PolyphaseTable& table) {
    for (ULONG p = 0; p <= kSrcPhaseCount; ++p)
        for (ULONG k = 0; k < kSrcKernelWidth; ++k)
            table.base[p][k] = 0.0f;
    for (ULONG p = 0; p < kSrcPhaseCount; ++p)
        for (ULONG j = 0; j < kSrcTapsPerPhase; ++j)
            table.base[p][1 + j] = taps[kSrcPhaseCount * j + p];
    for (ULONG j = 0; j < kSrcTapsPerPhase; ++j)
        table.base[kSrcPhaseCount][j] = taps[kSrcPhaseCount * j];
    for (ULONG p = 0; p < kSrcPhaseCount; ++p)
        for (ULONG k = 0; k < kSrcKernelWidth; ++k)
            table.slope[p][k] = table.base[p + 1][k] - table.base[p][k];
}

namespace {

constexpr ULONG kLanes = 4;
static_assert(kSrcKernelWidth % kLanes == 0);

// Each of the two prototype sums carries 37 offsets of kSrcTiny; so does
// their interpolation.
constexpr float kSumOffset = kSrcTiny * (kSrcTapsPerPhase + 1);

inline float LaneSum(const float* lanes) {
    return (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
}

} // namespace

ULONG RunPolyphaseKernel(const PolyphaseTable& table, const float* channel0, const float* channel1,
                         ULONG frames, const PolyphaseStep& step, PolyphaseState& state,
                         float* staging, ULONG stagingFrames) {
    LONG phase = state.phase;
    LONG64 fraction = state.fraction;
    ULONG position = state.position;
    const LONG64 fractionStep = step.fractionStep;
    const LONG64 denominator = step.denominator;
    const float inverse = step.inverse;
    const LONG phaseStep = static_cast<LONG>(step.phaseStep);
    // The window of the first output starts one sample before index 1.
    const float* x0 = channel0;
    const float* x1 = channel1;
    ULONG n = 0;

    while (position <= frames && n < stagingFrames) {
        const float* base = table.base[phase];
        const float* slope = table.slope[phase];
        const float weight = static_cast<float>(fraction) * inverse;
        float sum0[kLanes] = {};
        float sum1[kLanes] = {};
        for (ULONG k = 0; k < kSrcKernelWidth; k += kLanes) {
            for (ULONG l = 0; l < kLanes; ++l) {
                float coefficient = base[k + l] + weight * slope[k + l];
                sum0[l] += coefficient * x0[k + l];
                sum1[l] += coefficient * x1[k + l];
            }
        }
        staging[2 * n] = LaneSum(sum0) + kSumOffset;
        staging[2 * n + 1] = LaneSum(sum1) + kSumOffset;
        ++n;

        // The same steps as "if (fraction < 0) { phase -= 1; fraction += 1; }"
        // and "while (phase < 0) { phase += 36; position += 1; }", in whole units of
        // 1 / denominator and without branches that the rate pattern would make hard
        // to predict.
        fraction -= fractionStep;
        const LONG borrow = fraction < 0 ? 1 : 0;
        phase -= borrow;
        fraction += borrow * denominator;
        phase -= phaseStep;
        // phase <= 35 here, so this is 0 unless phase is negative.
        const ULONG wraps =
            static_cast<ULONG>(static_cast<LONG>(kSrcPhaseCount) - 1 - phase) / kSrcPhaseCount;
        phase += static_cast<LONG>(wraps * kSrcPhaseCount);
        position += wraps;
        x0 += wraps;
        x1 += wraps;
    }

    state.phase = phase;
    state.fraction = fraction;
    state.position = position;
    return n;
}
