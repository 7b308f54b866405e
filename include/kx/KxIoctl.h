// I/O control codes of the device driver, user and internal paths.
#pragma once

#include <cstdint>

// Builds the driver's 32-bit I/O control codes at compile time and takes them apart again.
// KxControlCode packs device type, access, function and method into one word, and four small
// readers each shift and mask one of those fields back out. A list macro holds name, function and
// method per request, and expanding it with a generator macro yields one constant per entry. The
// assertions at the end compare the results with literal values, so an edit that changes a code
// stops the build instead of breaking callers that use the old number.
inline constexpr uint32_t KX_DEVICE_TYPE = 0x8000;

inline constexpr uint32_t KX_METHOD_BUFFERED = 0;
inline constexpr uint32_t KX_METHOD_IN_DIRECT = 1;
// With the direct methods the platform describes the caller's data buffer by locked pages, while
// the buffered method copies it through a system buffer. A handler has to fetch its buffer in the
// way its code's method dictates.
inline constexpr uint32_t KX_METHOD_OUT_DIRECT = 2;
inline constexpr uint32_t KX_METHOD_NEITHER = 3;

// Access 0 demands neither read nor write access of the handle and leaves bits 14-15 clear.
inline constexpr uint32_t KX_ANY_ACCESS = 0;

// Composes a control code the way the platform does:
// device type in bits 16-31, access in 14-15, function in 2-13, method in 0-1.
constexpr uint32_t KxControlCode(uint32_t deviceType, uint32_t function, uint32_t method,
                                 uint32_t access) {
    // Access, function and method are masked to their widths so that an oversized value cannot
    // spill into a neighbouring field. Device type 0x8000 gives 0x80000000 and function 0x800
    // gives 0x2000, so KX_IOCTL_MESSAGE becomes 0x80002000.
    return (deviceType << 16) | ((access & 0x3u) << 14) | ((function & 0xFFFu) << 2) |
           (method & 0x3u);
}

constexpr uint32_t KxControlCodeDeviceType(uint32_t code) {
    return code >> 16;
}
constexpr uint32_t KxControlCodeAccess(uint32_t code) {
    return (code >> 14) & 0x3u;
}
constexpr uint32_t KxControlCodeFunction(uint32_t code) {
    return (code >> 2) & 0xFFFu;
}
constexpr uint32_t KxControlCodeMethod(uint32_t code) {
    return code & 0x3u;
}

// Consecutive functions differ by 4 here, because the method takes the low two bits: 0x800 gives
// 0x80002000 and 0x801 gives 0x80002004.
constexpr uint32_t KxBufferedCode(uint32_t function) {
    return KxControlCode(KX_DEVICE_TYPE, function, KX_METHOD_BUFFERED, KX_ANY_ACCESS);
}

// Each entry: name, function, method. The list drives the constants and the name table.
#define KX_CONTROL_CODE_LIST(X)                                                                    \
    X(KX_IOCTL_MESSAGE, 0x800, KX_METHOD_BUFFERED)                                                 \
    X(KX_IOCTL_DEV_CAPS, 0x801, KX_METHOD_BUFFERED)                                                \
    X(KX_IOCTL_CALLBACK, 0x802, KX_METHOD_BUFFERED)                                                \
    X(KX_IOCTL_GET_APP_CONTEXT, 0x803, KX_METHOD_BUFFERED)                                         \
    X(KX_INTERNAL_IOCTL_MIDI_ACTIVATE, 0x900, KX_METHOD_BUFFERED)                                  \
    X(KX_INTERNAL_IOCTL_MIDI_DEACTIVATE, 0x901, KX_METHOD_BUFFERED)                                \
    X(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD, 0x904, KX_METHOD_BUFFERED)               \
    X(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER, 0x906, KX_METHOD_BUFFERED)            \
    X(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS, 0x907, KX_METHOD_BUFFERED)   \
    X(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS, 0x908, KX_METHOD_BUFFERED)   \
    X(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS, 0x909, KX_METHOD_BUFFERED)  \
    X(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS, 0x90A, KX_METHOD_BUFFERED)  \
    X(KX_INTERNAL_IOCTL_NO_OPERATION, 0x90B, KX_METHOD_BUFFERED)                                   \
    X(KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER, 0x90C, KX_METHOD_BUFFERED)                      \
    X(KX_INTERNAL_IOCTL_MIDI_RETRIEVE, 0x90D, KX_METHOD_OUT_DIRECT)                                \
    X(KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR, 0xA00, KX_METHOD_BUFFERED)                            \
    X(KX_USBLIB_IOCTL_GET_DEVICE_STATUS, 0xA01, KX_METHOD_BUFFERED)

#define KX_DEFINE_CONTROL_CODE(name, function, method)                                             \
    inline constexpr uint32_t name = KxControlCode(KX_DEVICE_TYPE, function, method, KX_ANY_ACCESS);
KX_CONTROL_CODE_LIST(KX_DEFINE_CONTROL_CODE)
#undef KX_DEFINE_CONTROL_CODE

static_assert(KX_IOCTL_MESSAGE == 0x80002000u);
static_assert(KX_IOCTL_DEV_CAPS == 0x80002004u);
static_assert(KX_IOCTL_CALLBACK == 0x80002008u);
static_assert(KX_IOCTL_GET_APP_CONTEXT == 0x8000200Cu);
static_assert(KX_INTERNAL_IOCTL_MIDI_ACTIVATE == 0x80002400u);
static_assert(KX_INTERNAL_IOCTL_MIDI_DEACTIVATE == 0x80002404u);
static_assert(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD == 0x80002410u);
static_assert(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER == 0x80002418u);
static_assert(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS == 0x8000241Cu);
static_assert(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS == 0x80002420u);
static_assert(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS == 0x80002424u);
static_assert(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS == 0x80002428u);
static_assert(KX_INTERNAL_IOCTL_NO_OPERATION == 0x8000242Cu);
static_assert(KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER == 0x80002430u);
// The one listed code that is not buffered: function 0x90D gives 0x2434, and KX_METHOD_OUT_DIRECT
// sets bit 1, hence the ending 36.
static_assert(KX_INTERNAL_IOCTL_MIDI_RETRIEVE == 0x80002436u);
static_assert(KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR == 0x80002800u);
static_assert(KX_USBLIB_IOCTL_GET_DEVICE_STATUS == 0x80002804u);
