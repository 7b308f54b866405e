// The ASIO area's layout for one set of host buffers: planned from the host's
// buffer infos and the format, then written into the area.
#pragma once

#include <cstdint>
#include <vector>

#include <asio/AsioTypes.h>
#include <kx/KxAsioBuffer.h>

struct AsioLayoutChannel {
    uint32_t channel;
    int32_t infoIndex; // the host's buffer info, or -1 for the spare input
    uint32_t half0Offset;
    uint32_t half1Offset;
    uint32_t ringOffset;
    uint32_t ringBytes;
};

struct AsioLayout {
    uint32_t channelCount = 0;
    uint32_t bufferFrames = 0;
    uint32_t bufferBytes = 0;
    uint32_t sampleBytes = 0;
    uint32_t sampleRate = 0;
    double bufferMs = 0;
    uint32_t outputDescOffset = 0;
    uint32_t userRecordOffset = 0;
    uint32_t kernelRecordOffset = 0;
    std::vector<AsioLayoutChannel> inputs; // at least one
    std::vector<AsioLayoutChannel> outputs;
};

// Plans the layout of count buffer infos at frames per half, bits per sample
// (16, 24 or 32) and rate Hz, with the device's largest buffer size.
// ASE_NoMemory when the channels are too many or do not fit the area,
// ASE_InvalidParameter for values no layout can hold.
ASIOError PlanAsioLayout(const ASIOBufferInfo* infos, uint32_t count, uint32_t frames,
                         uint32_t bits, uint32_t rate, uint32_t maxBufferFrames,
                         AsioLayout* layout);

// Clears the area (kAsioAreaSize bytes) and writes header, descriptors and
// user records; areaAddress is the area's address in the host process.
void WriteAsioLayout(uint8_t* area, uint64_t areaAddress, const AsioLayout& layout);
