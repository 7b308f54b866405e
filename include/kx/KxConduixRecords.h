// Records of the device-access library that the backend, the ASIO driver and
// the control panel read: the device descriptor, its public part, the connect
// message and the packed version. Little-endian, UTF-16 text, no padding.
#pragma once

#include <cstddef>
#include <cstdint>

#include <kx/KxMessageHeader.h>
#include <kx/KxMessageIds.h>

inline constexpr uint32_t kConduixTextChars = 256;
// productName and usbInterfacePath keep their last element zero.
inline constexpr uint32_t kConduixInfoTextMaxChars = 254;
inline constexpr uint32_t kConduixPathMaxChars = 255;

#pragma pack(push, 1)

// The public record of one listed device.
struct ConduixDeviceInfo {
    uint32_t size;     // always sizeof(ConduixDeviceInfo)
    uint32_t id;       // descriptor id given by the device manager
    uint32_t vendorId; // USB vendor id
    uint32_t productId;
    uint32_t devInst; // device instance of the USB device
    char16_t productName[kConduixTextChars];
    char16_t usbInterfacePath[kConduixTextChars];
};

// The library's record of one present device; the backend gets a copy.
struct ConduixDeviceDescriptor {
    char16_t functionInterfacePath[kConduixTextChars]; // the path the backend opens
    ConduixDeviceInfo info;
    uint8_t reserved[1024];
    uint32_t devInst;
};

// Message of the connect and disconnect callbacks (IM_CALLBACK_CONNECT_RECONNECT).
struct ConnectMessage {
    MessageHeader header; // {1060, 6, 0}
    uint32_t event;       // ConnectEvent
    ConduixDeviceInfo info;
};

#pragma pack(pop)

enum class ConnectEvent : uint32_t { Arrived = 0, Removed = 1 };

static_assert(sizeof(ConduixDeviceInfo) == 1044);
static_assert(offsetof(ConduixDeviceInfo, size) == 0);
static_assert(offsetof(ConduixDeviceInfo, id) == 4);
static_assert(offsetof(ConduixDeviceInfo, vendorId) == 8);
static_assert(offsetof(ConduixDeviceInfo, productId) == 12);
static_assert(offsetof(ConduixDeviceInfo, devInst) == 16);
static_assert(offsetof(ConduixDeviceInfo, productName) == 20);
static_assert(offsetof(ConduixDeviceInfo, usbInterfacePath) == 532);

static_assert(sizeof(ConduixDeviceDescriptor) == 2584);
static_assert(offsetof(ConduixDeviceDescriptor, functionInterfacePath) == 0);
static_assert(offsetof(ConduixDeviceDescriptor, info) == 512);
static_assert(offsetof(ConduixDeviceDescriptor, info) + offsetof(ConduixDeviceInfo, id) == 516);
static_assert(offsetof(ConduixDeviceDescriptor, info) + offsetof(ConduixDeviceInfo, productId) ==
              524);
static_assert(offsetof(ConduixDeviceDescriptor, info) +
                  offsetof(ConduixDeviceInfo, usbInterfacePath) ==
              1044);
static_assert(offsetof(ConduixDeviceDescriptor, reserved) == 1556);
static_assert(offsetof(ConduixDeviceDescriptor, devInst) == 2580);

static_assert(sizeof(ConnectMessage) == 1060);
static_assert(offsetof(ConnectMessage, header) == 0);
static_assert(offsetof(ConnectMessage, event) == 12);
static_assert(offsetof(ConnectMessage, info) == 16);

inline constexpr uint32_t kConduixDeviceInfoSize = sizeof(ConduixDeviceInfo);

// A product version packed into 32 bits: major, the two decimal digits of
// minor, build, and the revision as a letter (0 for a multiple of 26, else
// 0x60 + revision % 26). Each part is the low 8 bits of its 16-bit field.
using PackedVersion = uint32_t;

constexpr PackedVersion PackVersion(uint16_t major, uint16_t minor, uint16_t build,
                                    uint16_t revision) {
    const uint32_t ma = major & 0xFFu;
    const uint32_t mi = minor & 0xFFu;
    const uint32_t bu = build & 0xFFu;
    const uint32_t re = (revision & 0xFFu) % 26u;
    const uint32_t letter = re == 0 ? 0u : 0x60u + re;
    uint32_t v = ma;
    v = (v << 4) | ((mi / 10u) & 0xFu);
    v = (v << 4) | (mi % 10u);
    v = (v << 8) | bu;
    v = (v << 8) | letter;
    return v;
}

static_assert(PackVersion(2, 0, 0, 3) == 0x02000063u);
static_assert(PackVersion(1, 23, 4, 26) == 0x01230400u);
