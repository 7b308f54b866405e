#include "audio/Mixing.h"

namespace {

constexpr double kLog2Of10 = 3.321928094887362;
constexpr double kLn2 = 0.6931471805599453;
// Beyond these the gain is 0 or the largest float.
constexpr double kMinExponent = -126.0;
constexpr double kMaxExponent = 127.0;

// 2 ^ x for x in kMinExponent..kMaxExponent: the integer part by scaling, the
// fraction by its series (relative error below 1e-12).
double Exp2(double x) {
    if (x < kMinExponent)
        return 0.0;
    if (x > kMaxExponent)
        x = kMaxExponent;
    LONG whole = static_cast<LONG>(x);
    if (static_cast<double>(whole) > x)
        --whole;
    const double y = (x - whole) * kLn2; // 0 <= y < ln 2
    double term = 1.0;
    double sum = 1.0;
    for (int n = 1; n < 18; ++n) {
        term *= y / n;
        sum += term;
    }
    double scale = 1.0;
    for (LONG i = 0; i < whole; ++i)
        scale *= 2.0;
    for (LONG i = 0; i > whole; --i)
        scale *= 0.5;
    return sum * scale;
}

// A sum in the sample range; not-a-number counts as silence.
double Saturate(double value, double low, double high) {
    if (!(value == value))
        return 0.0;
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}

// The gained sample truncated towards zero; far beyond every sample range when large.
constexpr double kAddendLimit = 1e15;
double Scaled(LONG sample, float gain) {
    const double value =
        Saturate(static_cast<double>(sample) * gain, -kAddendLimit, kAddendLimit);
    return static_cast<double>(static_cast<LONGLONG>(value));
}

LONG Read24(const UCHAR* p) {
    ULONG value = p[0] | (static_cast<ULONG>(p[1]) << 8) | (static_cast<ULONG>(p[2]) << 16);
    if ((value & 0x800000u) != 0)
        value |= 0xFF000000u;
    return static_cast<LONG>(value);
}

void Write24(UCHAR* p, LONG value) {
    const ULONG bits = static_cast<ULONG>(value);
    p[0] = static_cast<UCHAR>(bits & 0xFF);
    p[1] = static_cast<UCHAR>((bits >> 8) & 0xFF);
    p[2] = static_cast<UCHAR>((bits >> 16) & 0xFF);
}

} // namespace

float LevelToGain(LONG level) {
    const double decibels = static_cast<double>(level) / 65536.0;
    return static_cast<float>(Exp2(decibels / 20.0 * kLog2Of10));
}

void MixInto(void* destination, const void* source, ULONG bits, ULONG samples, float gain,
             UCHAR mute) {
    if (mute != 0 || destination == nullptr || source == nullptr)
        return;
    if (bits == 16) {
        auto* out = static_cast<SHORT*>(destination);
        const auto* in = static_cast<const SHORT*>(source);
        for (ULONG i = 0; i < samples; ++i) {
            const double sum = static_cast<double>(out[i]) + Scaled(in[i], gain);
            out[i] = static_cast<SHORT>(Saturate(sum, -32768.0, 32767.0));
        }
    } else if (bits == 24) {
        auto* out = static_cast<UCHAR*>(destination);
        const auto* in = static_cast<const UCHAR*>(source);
        for (ULONG i = 0; i < samples; ++i) {
            const double sum =
                static_cast<double>(Read24(out + 3 * i)) + Scaled(Read24(in + 3 * i), gain);
            Write24(out + 3 * i, static_cast<LONG>(Saturate(sum, -8388608.0, 8388607.0)));
        }
    } else if (bits == 32) {
        auto* out = static_cast<LONG*>(destination);
        const auto* in = static_cast<const LONG*>(source);
        for (ULONG i = 0; i < samples; ++i) {
            const double sum = static_cast<double>(out[i]) + static_cast<double>(in[i]) * gain;
            out[i] = static_cast<LONG>(Saturate(sum, -2147483647.0, 2147483647.0));
        }
    }
}
