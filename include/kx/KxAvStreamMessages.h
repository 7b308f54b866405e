// Request and reply records of the AVStream driver's messages (internal path).
#pragma once

#include <cstddef>
#include <cstdint>

#include <kx/KxMessageHeader.h>
#include <kx/KxMessageIds.h>
#include <kx/KxMessages.h>

#pragma pack(push, 1)

// AVSM_SET_FORMAT request.
struct AvsmSetFormatRequest {
    MessageHeader header;
    uint32_t bitDepth;
    uint32_t sampleRate; // Hz
    uint32_t pinType;    // AVSM_..._PIN
    uint32_t channelCount;
};

// AVSM_SHARED_BUFFER_READY, AVSM_START and AVSM_STOP request.
struct AvsmPinRequest {
    MessageHeader header;
    uint32_t pinType; // AVSM_..._PIN
};

// AVSM_GET_PID reply.
struct AvsmProductIdReply {
    MessageHeader header;
    uint32_t productId;
};

#pragma pack(pop)

// AVSM_GET_SHARED_BUFFER reply: size and kernel address of the AvStreamBuffer.
using AvsmSharedBufferReply = SharedBufferReply;

static_assert(sizeof(AvsmSetFormatRequest) == 28);
static_assert(offsetof(AvsmSetFormatRequest, header) == 0);
static_assert(offsetof(AvsmSetFormatRequest, bitDepth) == 12);
static_assert(offsetof(AvsmSetFormatRequest, sampleRate) == 16);
static_assert(offsetof(AvsmSetFormatRequest, pinType) == 20);
static_assert(offsetof(AvsmSetFormatRequest, channelCount) == 24);

static_assert(sizeof(AvsmPinRequest) == 16);
static_assert(offsetof(AvsmPinRequest, header) == 0);
static_assert(offsetof(AvsmPinRequest, pinType) == 12);

static_assert(sizeof(AvsmProductIdReply) == 16);
static_assert(offsetof(AvsmProductIdReply, header) == 0);
static_assert(offsetof(AvsmProductIdReply, productId) == 12);

static_assert(sizeof(AvsmSharedBufferReply) == 24);
