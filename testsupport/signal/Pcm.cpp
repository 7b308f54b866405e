/*
 * Converts between doubles and PCM bytes one sample at a time, with BytesPerSample giving the
 * stride and PcmScale the factor in both directions. Integers are built and read by shifts, so
 * their byte order does not depend on the machine; Float32 is copied as it lies in memory.
 */
#include "signal/Pcm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kxsignal {

namespace {

// scale is also the upper limit, while low lies one step below -scale. For 16 bits, -1.0 gives
// -32767 and -2.0 is clamped to -32768.
int32_t ToInteger(double value, double scale, double low) {
    double v = std::nearbyint(value * scale);
    // NaN is unequal to itself; it must go before the cast, which is undefined for it. The clamp
    // does the same for values out of range.
    if (!(v == v))
        return 0;
    return static_cast<int32_t>(std::clamp(v, low, scale));
}

void StoreLittleEndian(uint8_t* out, uint32_t value, size_t bytes) {
    // 0x123456 in 3 bytes is stored as 56 34 12. Dropping the upper bytes of a negative value
    // leaves its two's complement in the smaller width.
    for (size_t k = 0; k < bytes; ++k)
        out[k] = static_cast<uint8_t>(value >> (8 * k));
}

int32_t LoadSigned(const uint8_t* in, size_t bytes) {
    uint32_t value = 0;
    for (size_t k = 0; k < bytes; ++k)
        value |= static_cast<uint32_t>(in[k]) << (8 * k);
    // Moves the sample's sign bit to bit 31 so that the signed shift back extends it: FF FF FF
    // becomes 0xFFFFFF00, then -1. bytes must be 1 to 4.
    unsigned shift = static_cast<unsigned>(32 - 8 * bytes);
    return static_cast<int32_t>(value << shift) >> shift;
}

} // namespace

size_t BytesPerSample(PcmEncoding encoding) {
    switch (encoding) {
    case PcmEncoding::Int16:
        return 2;
    case PcmEncoding::Int24Packed:
        return 3;
    case PcmEncoding::Int24In32:
    case PcmEncoding::Float32:
        return 4;
    }
    return 4;
}

double PcmScale(PcmEncoding encoding) {
    switch (encoding) {
    case PcmEncoding::Int16:
        return 32767.0;
    case PcmEncoding::Int24Packed:
    case PcmEncoding::Int24In32:
        return 8388607.0;
    case PcmEncoding::Float32:
        break;
    }
    return 1.0;
}

std::vector<uint8_t> EncodePcm(std::span<const double> samples, PcmEncoding encoding) {
    size_t width = BytesPerSample(encoding);
    double scale = PcmScale(encoding);
    std::vector<uint8_t> out(samples.size() * width);
    for (size_t n = 0; n < samples.size(); ++n) {
        uint8_t* dst = out.data() + n * width;
        switch (encoding) {
        case PcmEncoding::Int16:
            StoreLittleEndian(dst, static_cast<uint32_t>(ToInteger(samples[n], scale, -32768.0)),
                              2);
            break;
        case PcmEncoding::Int24Packed:
            StoreLittleEndian(dst, static_cast<uint32_t>(ToInteger(samples[n], scale, -8388608.0)),
                              3);
            break;
        case PcmEncoding::Int24In32:
            dst[0] = 0;
            StoreLittleEndian(dst + 1,
                              static_cast<uint32_t>(ToInteger(samples[n], scale, -8388608.0)), 3);
            break;
        case PcmEncoding::Float32: {
            // Neither scaled nor clamped, so values beyond full scale survive.
            float f = static_cast<float>(samples[n]);
            std::memcpy(dst, &f, 4);
            break;
        }
        }
    }
    return out;
}

std::vector<double> DecodePcm(std::span<const uint8_t> bytes, PcmEncoding encoding) {
    size_t width = BytesPerSample(encoding);
    double scale = PcmScale(encoding);
    std::vector<double> out(bytes.size() / width);
    for (size_t n = 0; n < out.size(); ++n) {
        const uint8_t* src = bytes.data() + n * width;
        switch (encoding) {
        case PcmEncoding::Int16:
            // The lowest code decodes to slightly under -1: -32768 / 32767 is about -1.00003.
            out[n] = LoadSigned(src, 2) / scale;
            break;
        case PcmEncoding::Int24Packed:
            out[n] = LoadSigned(src, 3) / scale;
            break;
        case PcmEncoding::Int24In32:
            // Skips the low byte without looking at its value.
            out[n] = LoadSigned(src + 1, 3) / scale;
            break;
        case PcmEncoding::Float32: {
            float f;
            std::memcpy(&f, src, 4);
            out[n] = f;
            break;
        }
        }
    }
    return out;
}

} // namespace kxsignal
