// The converter's phase step as an exact ratio: inputRate x 36 / outputRate as a whole
// number of phases and a remainder over a denominator, so that the phase of a long stream
// never drifts from the rates.
#pragma once

#include "kplat/KernelTypes.h"

struct PhaseRatio {
    ULONG whole;        // whole phases per output
    LONG64 remainder;   // 0 <= remainder < denominator
    LONG64 denominator; // > 0, in lowest terms with remainder
};

// The rates are taken exactly as given: every float of at least 64 is a whole multiple of
// 2^-17. False for a rate below 64 or above 2^24 Hz (nothing written).
bool MakePhaseRatio(float inputRate, float outputRate, ULONG phases, PhaseRatio* ratio);
