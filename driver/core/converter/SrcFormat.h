// What a converter reads of a stream format.
#pragma once

#include "kplat/KernelTypes.h"

struct SrcFormat {
    float sampleRate; // Hz
    ULONG bitDepth;   // 16, 24 or 32 (float)
};
