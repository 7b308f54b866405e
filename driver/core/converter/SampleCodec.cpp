/*
 * Converts one channel at a time between packed 16-bit, 24-bit or float samples and the floats the
 * filter works on. DecodeSamples and EncodeSamples pick a routine by encoding, and
 * SrcBytesPerSample gives the matching sample size; all three treat an encoding they don't list as
 * 32-bit float, so a new one needs a case in each. Decoding reads densely packed input, while
 * encoding reads every stride-th float and so can take one channel out of interleaved pairs.
 */
#include "converter/SampleCodec.h"

#include "converter/SrcConstants.h"
#include "kplat/Wdm.h"

namespace {

void Decode16(const UCHAR* in, ULONG count, float* out) {
    const float scale = 1.0f / 32767.0f;
    for (ULONG k = 0; k < count; ++k) {
        int16_t v;
        // The byte pointer promises no alignment, so the value is copied out rather than read
        // through a cast pointer.
        RtlCopyMemory(&v, in + 2 * k, 2);
        out[k] = static_cast<float>(v) * scale;
    }
}

void Decode24(const UCHAR* in, ULONG count, float* out) {
    const float scale = 1.0f / 8388607.0f;
    for (ULONG k = 0; k < count; ++k) {
        const UCHAR* s = in + 3 * k;
        uint32_t raw = static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 |
                       static_cast<uint32_t>(s[2]) << 16;
        // The left shift brings the 24-bit sign into bit 31 and the arithmetic shift back extends
        // it: FF FF FF becomes 0xFFFFFF00 and then -1.
        int32_t v = static_cast<int32_t>(raw << 8) >> 8;
        out[k] = static_cast<float>(v) * scale;
    }
}

void DecodeFloat(const UCHAR* in, ULONG count, float* out) {
    for (ULONG k = 0; k < count; ++k) {
        float v;
        RtlCopyMemory(&v, in + 4 * k, 4);
        // NaN is the only value unequal to itself and becomes 0; an infinity passes here and is
        // cut to the limit by the next two lines.
        v = v == v ? v : 0.0f;
        v = v < kSrcFloatInputLimit ? v : kSrcFloatInputLimit;
        v = v > -kSrcFloatInputLimit ? v : -kSrcFloatInputLimit;
        out[k] = v;
    }
}

// The comparisons are written so that a NaN ends up clamped, never converted.
void Encode16(const float* in, ULONG stride, ULONG count, UCHAR* out) {
    for (ULONG k = 0; k < count; ++k) {
        double v = static_cast<double>(in[k * stride]) * 32767.0;
        v = v < 32767.0 ? v : 32767.0;
        v = v > -32767.0 ? v : -32767.0;
        int16_t s = static_cast<int16_t>(static_cast<int32_t>(v));
        RtlCopyMemory(out + 2 * k, &s, 2);
    }
}

void Encode24(const float* in, ULONG stride, ULONG count, UCHAR* out) {
    for (ULONG k = 0; k < count; ++k) {
        float v = in[k * stride] * 8388607.0f;
        // An input of 1.0 gives 8388607 and is stored as 8388606, while -1.0 keeps -8388607.
        v = v < 8388606.0f ? v : 8388606.0f;
        v = v > -8388607.0f ? v : -8388607.0f;
        uint32_t s = static_cast<uint32_t>(static_cast<int32_t>(v));
        out[3 * k] = static_cast<UCHAR>(s);
        out[3 * k + 1] = static_cast<UCHAR>(s >> 8);
        out[3 * k + 2] = static_cast<UCHAR>(s >> 16);
    }
}

void EncodeFloat(const float* in, ULONG stride, ULONG count, UCHAR* out) {
    for (ULONG k = 0; k < count; ++k)
        RtlCopyMemory(out + 4 * k, in + k * stride, 4);
}

} // namespace

ULONG SrcBytesPerSample(ULONG encoding) {
    switch (encoding) {
    case SrcEncodingInt16:
        return 2;
    case SrcEncodingInt24:
        return 3;
    default:
        return 4;
    }
}

void DecodeSamples(ULONG encoding, const UCHAR* in, ULONG count, float* out) {
    switch (encoding) {
    case SrcEncodingInt16:
        Decode16(in, count, out);
        break;
    case SrcEncodingInt24:
        Decode24(in, count, out);
        break;
    default:
        DecodeFloat(in, count, out);
        break;
    }
}

void EncodeSamples(ULONG encoding, const float* in, ULONG stride, ULONG count, UCHAR* out) {
    switch (encoding) {
    case SrcEncodingInt16:
        Encode16(in, stride, count, out);
        break;
    case SrcEncodingInt24:
        Encode24(in, stride, count, out);
        break;
    default:
        EncodeFloat(in, stride, count, out);
        break;
    }
}
