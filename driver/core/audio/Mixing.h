// Mixing of one channel into another with a level and a mute. Any IRQL.
#pragma once

#include "kplat/KernelTypes.h"

// Level in 1/65536 dB to a linear gain, 10 ^ (dB / 20), single precision.
float LevelToGain(LONG level);

// destination += source x gain, samples of bits (16, packed 24 or 32, little-endian);
// sums saturate at the sample range. Nothing when mute is non-zero or for another
// bit depth.
void MixInto(void* destination, const void* source, ULONG bits, ULONG samples, float gain,
             UCHAR mute);
