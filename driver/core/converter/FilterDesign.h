// Design of the low-pass prototype: windowed sinc and the Blackman window.
#pragma once

#include "converter/SrcConstants.h"
#include "kplat/KernelTypes.h"
#include "primitives/KernelPool.h"

// tap_i = fc sin(pi fc t) / (pi t), t = i - (count - 1) / 2 (fc at t = 0), then
// every tap divided by the sum of all taps. 0 on success; -1 for no taps, a
// cutoff outside (0, 1] or a sum that is not a positive finite number (the
// taps are then unspecified).
LONG DesignFilter(float* taps, ULONG count, float cutoff);

class BlackmanWindow {
  public:
    KX_POOL_OBJECT

    virtual ~BlackmanWindow() = default;

    // tap_i x (0.42 - 0.5 cos(2 pi i / (count - 1)) + 0.08 cos(4 pi i / (count - 1))).
    void Apply(float* taps, ULONG count) const;
};

// Pool-allocated for the length of one design: the prototype is built here and
// copied into the converter only when every step succeeded.
struct PrototypeWorkspace {
    KX_POOL_OBJECT

    BlackmanWindow window;
    float taps[kSrcTapCount];
};

// Designs the prototype for the given cutoff into workspace.taps, windowed and
// scaled so that the taps sum to kSrcPhaseCount (each phase has a DC gain of
// about 1). False when the design or the scaling fails.
bool DesignPrototype(PrototypeWorkspace& workspace, float cutoff);
