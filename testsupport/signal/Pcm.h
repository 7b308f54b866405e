// Packing of test samples (full scale 1.0) into little-endian PCM and back.
// Integer encodings scale by 2^(bits-1) - 1 (32767, 8388607), round to nearest
// and clamp to the type's range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kxsignal {

enum class PcmEncoding {
    Int16,       // 2 bytes
    Int24Packed, // 3 bytes, low byte first
    Int24In32,   // 4 bytes: a zero byte, then the 24-bit sample
    Float32,     // 4 bytes, IEEE single
};

size_t BytesPerSample(PcmEncoding encoding);
// Full-scale integer of the encoding (1 for Float32).
double PcmScale(PcmEncoding encoding);

std::vector<uint8_t> EncodePcm(std::span<const double> samples, PcmEncoding encoding);
// Trailing bytes that do not form a whole sample are ignored.
std::vector<double> DecodePcm(std::span<const uint8_t> bytes, PcmEncoding encoding);

} // namespace kxsignal
