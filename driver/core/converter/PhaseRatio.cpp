/*
 * Turns two float rates into an exact integer ratio by scaling both to whole numbers, reducing by
 * the greatest common divisor and splitting off the whole part.
 */
#include "converter/PhaseRatio.h"

namespace {

// Floats of at least 64 carry no bits below 2^-17.
constexpr float kRateScale = 131072.0f; // 2^17
constexpr float kLowestRate = 64.0f;
constexpr float kHighestRate = 16777216.0f; // 2^24

LONG64 GreatestCommonDivisor(LONG64 a, LONG64 b) {
    while (b != 0) {
        const LONG64 rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

// A rate that is not a number fails both comparisons and is refused.
bool IsExactRate(float rate) {
    return rate >= kLowestRate && rate <= kHighestRate;
}

} // namespace

bool MakePhaseRatio(float inputRate, float outputRate, ULONG phases, PhaseRatio* ratio) {
    if (!IsExactRate(inputRate) || !IsExactRate(outputRate) || phases == 0 || ratio == nullptr)
        return false;
    // Both products are whole numbers below 2^41; the numerator stays below 2^63 for any
    // phase count up to 2^22.
    const LONG64 input = static_cast<LONG64>(inputRate * kRateScale);
    const LONG64 output = static_cast<LONG64>(outputRate * kRateScale);
    const LONG64 numerator = input * static_cast<LONG64>(phases);
    // The common scale cancels here. For 44100 to 48000 with 36 phases the ratio reduces to 1323 /
    // 40: whole 33, remainder 3, denominator 40. The output is positive, so the divisor is never
    // 0.
    const LONG64 divisor = GreatestCommonDivisor(numerator, output);
    const LONG64 top = numerator / divisor;
    const LONG64 bottom = output / divisor;
    const LONG64 whole = top / bottom;
    // Checked before the first write, so a refused ratio leaves the caller's structure untouched.
    if (whole > 0xFFFFFFFFLL)
        return false;
    ratio->whole = static_cast<ULONG>(whole);
    ratio->remainder = top % bottom;
    ratio->denominator = bottom;
    return true;
}
