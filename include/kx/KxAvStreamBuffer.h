// The AvStreamBuffer shared by the device driver and the AVStream driver: two halves
// (capture at 0, render at size / 2), each a header, its ring records, a reserved region,
// the device driver's kernel records and the ring.
#pragma once

#include <cstddef>
#include <cstdint>

#include <kx/KxBufferLayout.h>

inline constexpr uint32_t kAvStreamHeaderVersion = 1;
inline constexpr uint32_t kAvStreamHeaderMagic = 0xAA123455;
// The acknowledgement: the magic's four bytes in reverse order.
inline constexpr uint32_t kAvStreamAcknowledgement = 0x553412AA;
inline constexpr uint32_t kAvStreamRingRecordOffset = 60;
inline constexpr uint32_t kAvStreamReservedSize = 0x4000;
inline constexpr uint32_t kAvStreamKernelRecordAreaSize = 0x4000;
inline constexpr uint32_t kAvStreamRingCapacity = 0xA00000;
// A half whose header names this many channels or more gets no ring record.
inline constexpr uint32_t kAvStreamRecordChannelLimit = kAvStreamRingCapacity / 384000;

#pragma pack(push, 1)

struct AvStreamBufferHeader {
    uint32_t version;
    uint32_t magic;
    uint32_t acknowledgement;
    uint32_t captureChannels;
    uint32_t channels;
    uint32_t ringRecordOffset;
    uint32_t reservedOffset;
    uint32_t kernelRecordOffset;
    uint32_t ringOffset;
    uint32_t ringCapacity;
    uint32_t writeIndex;
    uint32_t readIndex;
    uint64_t bytesPlayed;
    uint32_t renderState;
};

struct AvStreamRingRecord {
    uint32_t samplesPerSecond; // rate x channels
    uint32_t ringBytes;
    uint32_t ringOffset;
};

struct AvStreamKernelRecord {
    uint32_t samplesPerSecond;
    uint32_t ringBytes;
    uint32_t position;
};

// Layout only: the buffer itself comes from the device driver's non-paged pool.
struct AvStreamBuffer {
    uint8_t capture[kAvStreamBufferSize / 2];
    uint8_t render[kAvStreamBufferSize / 2];
};

#pragma pack(pop)

constexpr uint32_t AvStreamReservedOffset(uint32_t channels) {
    return kAvStreamRingRecordOffset + 12 * channels;
}
constexpr uint32_t AvStreamKernelRecordOffset(uint32_t channels) {
    return AvStreamReservedOffset(channels) + kAvStreamReservedSize;
}
constexpr uint32_t AvStreamRingOffset(uint32_t channels) {
    return AvStreamKernelRecordOffset(channels) + kAvStreamKernelRecordAreaSize;
}

static_assert(sizeof(AvStreamBufferHeader) == 60);
static_assert(offsetof(AvStreamBufferHeader, version) == 0);
static_assert(offsetof(AvStreamBufferHeader, magic) == 4);
static_assert(offsetof(AvStreamBufferHeader, acknowledgement) == 8);
static_assert(offsetof(AvStreamBufferHeader, captureChannels) == 12);
static_assert(offsetof(AvStreamBufferHeader, channels) == 16);
static_assert(offsetof(AvStreamBufferHeader, ringRecordOffset) == 20);
static_assert(offsetof(AvStreamBufferHeader, reservedOffset) == 24);
static_assert(offsetof(AvStreamBufferHeader, kernelRecordOffset) == 28);
static_assert(offsetof(AvStreamBufferHeader, ringOffset) == 32);
static_assert(offsetof(AvStreamBufferHeader, ringCapacity) == 36);
static_assert(offsetof(AvStreamBufferHeader, writeIndex) == 40);
static_assert(offsetof(AvStreamBufferHeader, readIndex) == 44);
static_assert(offsetof(AvStreamBufferHeader, bytesPlayed) == 48);
static_assert(offsetof(AvStreamBufferHeader, renderState) == 56);
static_assert(sizeof(AvStreamRingRecord) == 12);
static_assert(offsetof(AvStreamRingRecord, ringBytes) == 4);
static_assert(offsetof(AvStreamRingRecord, ringOffset) == 8);
static_assert(sizeof(AvStreamKernelRecord) == 12);
static_assert(offsetof(AvStreamKernelRecord, position) == 8);
static_assert(sizeof(AvStreamBuffer) == kAvStreamBufferSize);
static_assert(offsetof(AvStreamBuffer, render) == 0xB00000);
static_assert(kAvStreamRecordChannelLimit == 27);
static_assert(AvStreamRingOffset(20) == 33068);
static_assert(AvStreamRingOffset(2) == 32852);
static_assert(((kAvStreamHeaderMagic >> 24) | ((kAvStreamHeaderMagic >> 8) & 0xFF00) |
               ((kAvStreamHeaderMagic << 8) & 0xFF0000) | (kAvStreamHeaderMagic << 24)) ==
              kAvStreamAcknowledgement);
