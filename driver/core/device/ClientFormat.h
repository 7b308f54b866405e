// The 32-byte format block of the device's stream and of each audio client.
#pragma once

#include "kplat/KernelTypes.h"

struct ClientFormat {
    float sampleRate;
    ULONG one; // always 1
    ULONG bitDepth;
    ULONG zero;           // always 0
    ULONG bytesPerSample; // bitDepth / 8
    UCHAR reserved[12];
};
static_assert(sizeof(ClientFormat) == 32, "the format block is 32 bytes");
static_assert(offsetof(ClientFormat, bytesPerSample) == 16, "bytes per sample at offset 16");

constexpr ClientFormat MakeClientFormat(float sampleRate, ULONG bitDepth) {
    return ClientFormat{sampleRate, 1, bitDepth, 0, bitDepth / 8, {}};
}
