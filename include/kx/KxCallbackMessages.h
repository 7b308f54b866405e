// Callback messages written into pending KX_IOCTL_CALLBACK requests, and the
// IM_SIMULATE_CALLBACK request that asks for one on the sender's own channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include <kx/KxMessageHeader.h>
#include <kx/KxMessageIds.h>

// Values of AsioCallbackMessage::code. The reader treats 1 to 4 alike as a
// reset request and ignores values above FormatChanged.
enum class AsioCallbackCode : uint32_t {
    Heartbeat = 0,
    ResetRequest = 1,       // sent by the backend when the device goes away
    DriverResetRequest = 2, // sent by the device driver
    ResetRequestLast = 4,
    LatenciesChanged = 5,
    FormatChanged = 6,
};

constexpr bool IsAsioResetRequest(uint32_t code) {
    return code >= static_cast<uint32_t>(AsioCallbackCode::ResetRequest) &&
           code <= static_cast<uint32_t>(AsioCallbackCode::ResetRequestLast);
}

inline constexpr uint32_t kTerminateFlagDeviceGoingAway = 1;

#pragma pack(push, 1)

// {12, IM_CALLBACK_TERMINATE, flags}.
struct TerminateMessage {
    MessageHeader header;
};

// {48, IM_ASIO_CALLBACK, 0}, the code, then 32 reserved zero bytes.
struct AsioCallbackMessage {
    MessageHeader header;
    uint32_t code; // AsioCallbackCode
    uint8_t reserved[32];
};

// IM_SIMULATE_CALLBACK: header {12 + n, 595, 0} followed by the n-byte
// callback message to deliver, which starts with its own header of size n.
struct SimulateCallbackMessage {
    MessageHeader header;
    MessageHeader embedded;
};

#pragma pack(pop)

inline constexpr uint32_t kSimulateCallbackEmbeddedOffset = 12;
// The smallest well-formed request: the embedded message is a bare header.
inline constexpr uint32_t kSimulateCallbackMinimumSize = sizeof(SimulateCallbackMessage);

static_assert(sizeof(TerminateMessage) == 12);
static_assert(offsetof(TerminateMessage, header) == 0);

static_assert(sizeof(AsioCallbackMessage) == 48);
static_assert(offsetof(AsioCallbackMessage, header) == 0);
static_assert(offsetof(AsioCallbackMessage, code) == 12);
static_assert(offsetof(AsioCallbackMessage, reserved) == 16);

static_assert(sizeof(SimulateCallbackMessage) == 24);
static_assert(offsetof(SimulateCallbackMessage, header) == 0);
static_assert(offsetof(SimulateCallbackMessage, embedded) == kSimulateCallbackEmbeddedOffset);

constexpr TerminateMessage MakeTerminateMessage(uint32_t flags) {
    return TerminateMessage{{sizeof(TerminateMessage), IM_CALLBACK_TERMINATE, flags}};
}

constexpr AsioCallbackMessage MakeAsioCallbackMessage(AsioCallbackCode code) {
    return AsioCallbackMessage{
        {sizeof(AsioCallbackMessage), IM_ASIO_CALLBACK, 0}, static_cast<uint32_t>(code), {}};
}
