// Request and reply records of the messages on KX_IOCTL_MESSAGE (user path).
// Offsets are from the start of the message, header included.
#pragma once

#include <cstddef>
#include <cstdint>

#include <kx/KxMessageHeader.h>
#include <kx/KxMessageIds.h>

#pragma pack(push, 1)

struct UsbSetupPacket {
    uint8_t bmRequestType; // bit 7 set: device-to-host
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
};

// IM_USB_CONTROL_PACKET request; a host-to-device transfer carries wLength
// data bytes from kUsbControlPacketDataOffset. A device-to-host reply is a
// MessageHeader followed by the bytes read.
struct UsbControlPacketRequest {
    MessageHeader header;
    UsbSetupPacket setup;
};

// IM_AUDIO_GET_FORMAT and IM_ASIO_GET_FORMAT reply.
struct FormatReply {
    MessageHeader header;
    uint32_t bitDepth;
    uint32_t sampleRate; // Hz
};

// IM_AUDIO_GET_PPQ reply.
struct PacketsPerQuantumReply {
    MessageHeader header;
    uint32_t packetsPerQuantum;
};

// IM_AUDIO_SET_PPQ request.
struct SetPacketsPerQuantumRequest {
    MessageHeader header;
    int32_t packetsPerQuantum;
};

// IM_ASIO_SET_FORMAT request.
struct AsioSetFormatRequest {
    MessageHeader header;
    uint32_t bitDepth;
    uint32_t sampleRate; // Hz
};

// IM_ASIO_GET_BUFFER_BOUNDS reply; an output buffer of 24 to 27 bytes gets
// the short form without `reserved` and with size 24.
struct AsioBufferBoundsReply {
    MessageHeader header;
    uint32_t minimumFrames;
    uint32_t maximumFrames;
    uint32_t preferredFrames;
    uint32_t reserved; // 0
};

// IM_ASIO_GET_LATENCIES reply.
struct AsioLatenciesReply {
    MessageHeader header;
    uint32_t inputLatency;  // frames
    uint32_t outputLatency; // frames
};

// IM_ASIO_SET_PREFERRED_BUFFER_SIZE request.
struct AsioSetPreferredBufferSizeRequest {
    MessageHeader header;
    uint32_t reserved0; // 0
    uint32_t reserved1; // 0
    uint32_t bufferFrames;
};

// IM_ASIO_GET_SHARED_BUFFER, IM_GET_DRIVER_DASHBOARD and AVSM_GET_SHARED_BUFFER
// reply: the size of a buffer and its address (the caller's, or the kernel's
// for the AVStream driver).
struct SharedBufferReply {
    MessageHeader header;
    uint32_t size;
    uint64_t address;
};

// IM_GENERIC_DEBUG request.
struct GenericDebugRequest {
    MessageHeader header;
    uint32_t value;
};

#pragma pack(pop)

using AudioFormatReply = FormatReply;
using AsioFormatReply = FormatReply;
using AsioSharedBufferReply = SharedBufferReply;
using DriverDashboardReply = SharedBufferReply;

inline constexpr uint32_t kUsbControlPacketDataOffset = 20;
inline constexpr uint32_t kUsbSetupDeviceToHost = 0x80;
inline constexpr uint32_t kAsioBufferBoundsShortReplySize = 24;
// Messages without a payload (IM_ASIO_START and the like) are a bare header.
inline constexpr uint32_t kBareMessageSize = sizeof(MessageHeader);

static_assert(sizeof(UsbSetupPacket) == 8);
static_assert(offsetof(UsbSetupPacket, bmRequestType) == 0);
static_assert(offsetof(UsbSetupPacket, bRequest) == 1);
static_assert(offsetof(UsbSetupPacket, wValue) == 2);
static_assert(offsetof(UsbSetupPacket, wIndex) == 4);
static_assert(offsetof(UsbSetupPacket, wLength) == 6);

static_assert(sizeof(UsbControlPacketRequest) == 20);
static_assert(offsetof(UsbControlPacketRequest, header) == 0);
static_assert(offsetof(UsbControlPacketRequest, setup) == 12);
static_assert(sizeof(UsbControlPacketRequest) == kUsbControlPacketDataOffset);

static_assert(sizeof(FormatReply) == 20);
static_assert(offsetof(FormatReply, header) == 0);
static_assert(offsetof(FormatReply, bitDepth) == 12);
static_assert(offsetof(FormatReply, sampleRate) == 16);

static_assert(sizeof(PacketsPerQuantumReply) == 16);
static_assert(offsetof(PacketsPerQuantumReply, header) == 0);
static_assert(offsetof(PacketsPerQuantumReply, packetsPerQuantum) == 12);

static_assert(sizeof(SetPacketsPerQuantumRequest) == 16);
static_assert(offsetof(SetPacketsPerQuantumRequest, header) == 0);
static_assert(offsetof(SetPacketsPerQuantumRequest, packetsPerQuantum) == 12);

static_assert(sizeof(AsioSetFormatRequest) == 20);
static_assert(offsetof(AsioSetFormatRequest, header) == 0);
static_assert(offsetof(AsioSetFormatRequest, bitDepth) == 12);
static_assert(offsetof(AsioSetFormatRequest, sampleRate) == 16);

static_assert(sizeof(AsioBufferBoundsReply) == 28);
static_assert(offsetof(AsioBufferBoundsReply, header) == 0);
static_assert(offsetof(AsioBufferBoundsReply, minimumFrames) == 12);
static_assert(offsetof(AsioBufferBoundsReply, maximumFrames) == 16);
static_assert(offsetof(AsioBufferBoundsReply, preferredFrames) == 20);
static_assert(offsetof(AsioBufferBoundsReply, reserved) == kAsioBufferBoundsShortReplySize);

static_assert(sizeof(AsioLatenciesReply) == 20);
static_assert(offsetof(AsioLatenciesReply, header) == 0);
static_assert(offsetof(AsioLatenciesReply, inputLatency) == 12);
static_assert(offsetof(AsioLatenciesReply, outputLatency) == 16);

static_assert(sizeof(AsioSetPreferredBufferSizeRequest) == 24);
static_assert(offsetof(AsioSetPreferredBufferSizeRequest, header) == 0);
static_assert(offsetof(AsioSetPreferredBufferSizeRequest, reserved0) == 12);
static_assert(offsetof(AsioSetPreferredBufferSizeRequest, reserved1) == 16);
static_assert(offsetof(AsioSetPreferredBufferSizeRequest, bufferFrames) == 20);

static_assert(sizeof(SharedBufferReply) == 24);
static_assert(offsetof(SharedBufferReply, header) == 0);
static_assert(offsetof(SharedBufferReply, size) == 12);
static_assert(offsetof(SharedBufferReply, address) == 16);

static_assert(sizeof(GenericDebugRequest) == 16);
static_assert(offsetof(GenericDebugRequest, header) == 0);
static_assert(offsetof(GenericDebugRequest, value) == 12);
