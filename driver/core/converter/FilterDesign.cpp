/*
 * Builds a low-pass prototype in three steps: a sinc normalised to a sum of 1, a Blackman window
 * over it, and a final scaling to kSrcPhaseCount. Each sum is checked before it is used as a
 * divisor, so a failed design ends with false or -1 and leaves half-finished taps behind.
 */
#include "converter/FilterDesign.h"

#include "primitives/KernelMath.h"

namespace {

constexpr float kPi = 3.14159265358979f;

float Sine(float x) {
    return static_cast<float>(KxSine(x));
}

float Cosine(float x) {
    return static_cast<float>(KxCosine(x));
}

// Not-a-number fails the first comparison and infinity the second.
bool IsPositiveFinite(float v) {
    return v > 0.0f && v <= 3.4e38f;
}

} // namespace

LONG DesignFilter(float* taps, ULONG count, float cutoff) {
    // Written as a negated range so that a cutoff that is not a number is refused as well.
    if (taps == nullptr || count == 0 || !(cutoff > 0.0f && cutoff <= 1.0f))
        return -1;
    const float middle = static_cast<float>(count - 1) / 2.0f;
    float sum = 0.0f;
    for (ULONG i = 0; i < count; ++i) {
        float t = static_cast<float>(i) - middle;
        // At t = 0 the quotient would be 0 / 0; its limit is the cutoff. This happens only for an
        // odd count, since an even one puts the middle between two taps.
        taps[i] = t == 0.0f ? cutoff : cutoff * Sine(kPi * cutoff * t) / (kPi * t);
        sum += taps[i];
    }
    if (!IsPositiveFinite(sum))
        return -1;
    for (ULONG i = 0; i < count; ++i)
        taps[i] /= sum;
    return 0;
}

void BlackmanWindow::Apply(float* taps, ULONG count) const {
    // A single tap would make the span 0 and the division below meaningless.
    if (taps == nullptr || count < 2)
        return;
    const float span = static_cast<float>(count - 1);
    for (ULONG i = 0; i < count; ++i) {
        float x = static_cast<float>(i) / span;
        taps[i] *= 0.42f - 0.5f * Cosine(2.0f * kPi * x) + 0.08f * Cosine(4.0f * kPi * x);
    }
}

bool DesignPrototype(PrototypeWorkspace& workspace, float cutoff) {
    if (DesignFilter(workspace.taps, kSrcTapCount, cutoff) != 0)
        return false;
    workspace.window.Apply(workspace.taps, kSrcTapCount);
    // The window has changed the taps, so the sum of 1 from DesignFilter no longer holds and must
    // be taken again.
    float sum = 0.0f;
    for (float tap : workspace.taps)
        sum += tap;
    if (!IsPositiveFinite(sum))
        return false;
    const float scale = static_cast<float>(kSrcPhaseCount) / sum;
    for (float& tap : workspace.taps)
        tap *= scale;
    return true;
}
