// Conversion between the converter's sample encodings and its float samples.
#pragma once

#include "kplat/KernelTypes.h"

// 2, 3 or 4 bytes for SrcEncodingInt16, SrcEncodingInt24, SrcEncodingFloat32.
ULONG SrcBytesPerSample(ULONG encoding);

// count samples of in to floats: 16-bit x 1/32767, 24-bit x 1/8388607, float
// copied (non-finite values become 0, magnitudes are limited to
// kSrcFloatInputLimit).
void DecodeSamples(ULONG encoding, const UCHAR* in, ULONG count, float* out);

// count samples taken every stride floats of in: 16-bit v x 32767 (in double
// precision) clamped to -32767..32767; 24-bit v x 8388607 clamped to
// -8388607..8388606; both truncated towards zero. Floats are copied.
void EncodeSamples(ULONG encoding, const float* in, ULONG stride, ULONG count, UCHAR* out);
