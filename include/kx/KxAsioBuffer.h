// Layout of the ASIO area of the ApplicationBuffer: the header, the channel
// descriptors, the two record areas, the host half-buffers and the rings.
// The ASIO driver writes the layout; the device driver attaches to it.
// Offsets are from the start of the area unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include <kx/KxBufferLayout.h>

inline constexpr uint32_t kAsioBufferVersion = 3;
inline constexpr uint32_t kAsioBufferMagic = 0xAA123455;
// What the device driver writes into `ack`: the bytes of the magic reversed.
inline constexpr uint32_t kAsioBufferAck = 0x553412AA;

inline constexpr uint32_t kAsioHeaderSize = 124;
inline constexpr uint32_t kAsioDescriptorSize = 48;
inline constexpr uint32_t kAsioUserRecordSize = 40;
inline constexpr uint32_t kAsioKernelRecordSize = 28;
inline constexpr uint32_t kAsioUserRecordAreaSize = 0x4000;
inline constexpr uint32_t kAsioHostBufferBase = 0x100000;
inline constexpr uint32_t kAsioInputRingBase = 0x700000;
// Gap behind every pair of halves and behind every output ring.
inline constexpr uint32_t kAsioHostBufferGap = 1024;
// An output ring holds this many half-buffers.
inline constexpr uint32_t kAsioOutputRingHalves = 4;

#pragma pack(push, 1)

struct AsioBufferHeader {
    uint32_t version;            // ASIO driver: kAsioBufferVersion
    uint32_t magic;              // ASIO driver: kAsioBufferMagic
    uint32_t ack;                // device driver: kAsioBufferAck once attached, else 0
    uint32_t channelCount;       // buffer infos the host passed
    uint32_t inputCount;         // input descriptors, at least 1
    uint32_t outputCount;        // output descriptors
    uint32_t bufferFrames;       // frames per half-buffer
    uint32_t bufferBytes;        // bytes per half-buffer of one channel
    double bufferMs;             // bufferFrames / rate x 1000
    uint32_t inputDescOffset;    // kAsioHeaderSize
    uint32_t outputDescOffset;   // behind the input descriptors
    uint32_t userRecordOffset;   // behind the output descriptors
    uint32_t kernelRecordOffset; // userRecordOffset + kAsioUserRecordAreaSize
    uint32_t hostBufferBase;     // kAsioHostBufferBase
    uint32_t inputRingBase;      // kAsioInputRingBase
    uint32_t periodCount;        // ASIO driver: buffer switches since start
    uint32_t halfIndex;          // ASIO driver: host half that input is filling
    uint32_t reserved72;
    uint32_t inputReadPos; // ASIO driver: next read position in every input ring
    uint32_t startupCount; // ASIO driver: switches that copied output, up to 2
    uint32_t reserved84;
    int32_t pendingQuanta; // both: device adds 1 per quantum, ASIO driver exchanges for 0
    uint32_t devicePacketsPerQuantum; // device driver: active packets per quantum at attach
    uint32_t deviceWord96;            // device driver
    uint32_t deviceWord100;           // device driver
    uint32_t deviceWord104;           // device driver
    uint32_t inputWritePos;           // device driver: next write position in every input ring
    uint32_t wrapCount;               // device driver: input ring wraps
    uint64_t wrapTime;                // device driver: time of the last wrap (4-byte aligned)
};

struct AsioInputChannelDescriptor {
    uint32_t channel; // the host's channel number
    uint32_t frames;  // bufferFrames
    uint32_t reserved8;
    uint32_t half0Offset;
    uint32_t half1Offset; // half0Offset + bufferBytes
    uint32_t reserved20[4];
    uint32_t sampleRate; // Hz
    uint32_t ringBytes;  // one second of one channel
    uint32_t ringOffset;
};

struct AsioOutputChannelDescriptor {
    uint32_t channel; // the host's channel number
    uint32_t frames;  // bufferFrames
    uint32_t bytes;   // bufferBytes
    uint32_t half0Offset;
    uint32_t half1Offset; // half0Offset + bufferBytes
    uint32_t ringFrames;  // kAsioOutputRingHalves x bufferFrames
    uint32_t ringBytes;   // kAsioOutputRingHalves x bufferBytes
    uint32_t ringOffset;  // half1Offset + bufferBytes + kAsioHostBufferGap
    uint32_t writePos;    // ASIO driver: where the next half goes into the ring
    uint32_t reserved36[3];
};

// Written and read by the ASIO driver only.
struct AsioUserChannelRecord {
    uint32_t isInput;      // the host's ASIOBool
    uint32_t channel;      // the host's channel number
    uint64_t half0Address; // in the host process
    uint64_t half1Address;
    uint32_t frames;      // bufferFrames
    uint32_t bytes;       // bufferBytes
    uint32_t doubleBytes; // 2 x bufferBytes
    uint32_t fillOffset;  // inputs: where the next input bytes go, counted from half 0
};

// Written and read by the device driver only; inputs first, then outputs.
struct AsioKernelChannelRecord {
    uint32_t word[7];
};

#pragma pack(pop)

static_assert(sizeof(AsioBufferHeader) == kAsioHeaderSize);
static_assert(offsetof(AsioBufferHeader, version) == 0);
static_assert(offsetof(AsioBufferHeader, magic) == 4);
static_assert(offsetof(AsioBufferHeader, ack) == 8);
static_assert(offsetof(AsioBufferHeader, channelCount) == 12);
static_assert(offsetof(AsioBufferHeader, inputCount) == 16);
static_assert(offsetof(AsioBufferHeader, outputCount) == 20);
static_assert(offsetof(AsioBufferHeader, bufferFrames) == 24);
static_assert(offsetof(AsioBufferHeader, bufferBytes) == 28);
static_assert(offsetof(AsioBufferHeader, bufferMs) == 32);
static_assert(offsetof(AsioBufferHeader, inputDescOffset) == 40);
static_assert(offsetof(AsioBufferHeader, outputDescOffset) == 44);
static_assert(offsetof(AsioBufferHeader, userRecordOffset) == 48);
static_assert(offsetof(AsioBufferHeader, kernelRecordOffset) == 52);
static_assert(offsetof(AsioBufferHeader, hostBufferBase) == 56);
static_assert(offsetof(AsioBufferHeader, inputRingBase) == 60);
static_assert(offsetof(AsioBufferHeader, periodCount) == 64);
static_assert(offsetof(AsioBufferHeader, halfIndex) == 68);
static_assert(offsetof(AsioBufferHeader, reserved72) == 72);
static_assert(offsetof(AsioBufferHeader, inputReadPos) == 76);
static_assert(offsetof(AsioBufferHeader, startupCount) == 80);
static_assert(offsetof(AsioBufferHeader, reserved84) == 84);
static_assert(offsetof(AsioBufferHeader, pendingQuanta) == 88);
static_assert(offsetof(AsioBufferHeader, devicePacketsPerQuantum) == 92);
static_assert(offsetof(AsioBufferHeader, deviceWord96) == 96);
static_assert(offsetof(AsioBufferHeader, deviceWord100) == 100);
static_assert(offsetof(AsioBufferHeader, deviceWord104) == 104);
static_assert(offsetof(AsioBufferHeader, inputWritePos) == 108);
static_assert(offsetof(AsioBufferHeader, wrapCount) == 112);
static_assert(offsetof(AsioBufferHeader, wrapTime) == 116);

static_assert(sizeof(AsioInputChannelDescriptor) == kAsioDescriptorSize);
static_assert(offsetof(AsioInputChannelDescriptor, channel) == 0);
static_assert(offsetof(AsioInputChannelDescriptor, frames) == 4);
static_assert(offsetof(AsioInputChannelDescriptor, half0Offset) == 12);
static_assert(offsetof(AsioInputChannelDescriptor, half1Offset) == 16);
static_assert(offsetof(AsioInputChannelDescriptor, reserved20) == 20);
static_assert(offsetof(AsioInputChannelDescriptor, sampleRate) == 36);
static_assert(offsetof(AsioInputChannelDescriptor, ringBytes) == 40);
static_assert(offsetof(AsioInputChannelDescriptor, ringOffset) == 44);

static_assert(sizeof(AsioOutputChannelDescriptor) == kAsioDescriptorSize);
static_assert(offsetof(AsioOutputChannelDescriptor, channel) == 0);
static_assert(offsetof(AsioOutputChannelDescriptor, frames) == 4);
static_assert(offsetof(AsioOutputChannelDescriptor, bytes) == 8);
static_assert(offsetof(AsioOutputChannelDescriptor, half0Offset) == 12);
static_assert(offsetof(AsioOutputChannelDescriptor, half1Offset) == 16);
static_assert(offsetof(AsioOutputChannelDescriptor, ringFrames) == 20);
static_assert(offsetof(AsioOutputChannelDescriptor, ringBytes) == 24);
static_assert(offsetof(AsioOutputChannelDescriptor, ringOffset) == 28);
static_assert(offsetof(AsioOutputChannelDescriptor, writePos) == 32);
static_assert(offsetof(AsioOutputChannelDescriptor, reserved36) == 36);

static_assert(sizeof(AsioUserChannelRecord) == kAsioUserRecordSize);
static_assert(offsetof(AsioUserChannelRecord, isInput) == 0);
static_assert(offsetof(AsioUserChannelRecord, channel) == 4);
static_assert(offsetof(AsioUserChannelRecord, half0Address) == 8);
static_assert(offsetof(AsioUserChannelRecord, half1Address) == 16);
static_assert(offsetof(AsioUserChannelRecord, frames) == 24);
static_assert(offsetof(AsioUserChannelRecord, bytes) == 28);
static_assert(offsetof(AsioUserChannelRecord, doubleBytes) == 32);
static_assert(offsetof(AsioUserChannelRecord, fillOffset) == 36);

static_assert(sizeof(AsioKernelChannelRecord) == kAsioKernelRecordSize);

static_assert(kAsioInputRingBase == kAsioHostBufferBase + 0x600000);
static_assert(kAsioInputRingBase < kAsioAreaSize);
// The 32-bit words both sides touch atomically sit on 4-byte boundaries.
static_assert(offsetof(AsioBufferHeader, ack) % 4 == 0);
static_assert(offsetof(AsioBufferHeader, pendingQuanta) % 4 == 0);
static_assert(offsetof(AsioBufferHeader, inputWritePos) % 4 == 0);
