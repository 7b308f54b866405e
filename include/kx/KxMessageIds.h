// Message ids carried in MessageHeader::id: callback ids, device messages,
// and the AVStream driver's messages with their pin types.
#pragma once

#include <cstdint>

// Each entry: name, value. The list drives the constants and the name table.
#define KX_MESSAGE_ID_LIST(X)                                                                      \
    X(IM_CALLBACK_KXGDXI, 0u)                                                                      \
    X(IM_CALLBACK_TERMINATE, 1u)                                                                   \
    X(IM_CALLBACK_DEBUG, 2u)                                                                       \
    X(IM_ASIO_CALLBACK, 3u)                                                                        \
    X(IM_CALLBACK_FROM_QUELLON, 4u)                                                                \
    X(IM_CALLBACK_KXGLX, 5u)                                                                       \
    X(IM_CALLBACK_CONNECT_RECONNECT, 6u)                                                           \
    X(IM_CALLBACK_HEARTBEAT, 7u)                                                                   \
    X(IM_CALLBACK_UNKNOWN, 511u)                                                                   \
    X(IM_ZEPHRA_MMREAD, 512u)                                                                      \
    X(IM_ZEPHRA_MMWRITE, 513u)                                                                     \
    X(IM_ZEPHRA_GETSTATUS, 514u)                                                                   \
    X(IM_ZEPHRA_GETVERSION, 515u)                                                                  \
    X(IM_ZEPHRA_GETDECRYPTKEY, 516u)                                                               \
    X(IM_ZEPHRA_GETSHARCFWVERSION, 517u)                                                           \
    X(IM_ZEPHRA_RAWUSB, 518u)                                                                      \
    X(IM_USB_CONTROL_PACKET, 519u)                                                                 \
    X(IM_GET_DRIVER_VERSION, 576u)                                                                 \
    X(IM_AUDIO_GET_FORMAT, 577u)                                                                   \
    X(IM_AUDIO_GET_PPQ, 578u)                                                                      \
    X(IM_AUDIO_SET_PPQ, 579u)                                                                      \
    X(IM_AUDIO_SET_DEFAULT_FORMAT, 580u)                                                           \
    X(IM_AUDIO_GET_DEFAULT_FORMAT, 581u)                                                           \
    X(IM_AUDIO_SET_FORCE_FORMAT, 582u)                                                             \
    X(IM_AUDIO_GET_FORCE_FORMAT, 583u)                                                             \
    X(IM_ASIO_GET_CLIENT, 584u)                                                                    \
    X(IM_ASIO_GET_FORMAT, 585u)                                                                    \
    X(IM_ASIO_SET_FORMAT, 586u)                                                                    \
    X(IM_ASIO_GET_BUFFER_BOUNDS, 587u)                                                             \
    X(IM_ASIO_GET_LATENCIES, 588u)                                                                 \
    X(IM_ASIO_SET_PREFERRED_BUFFER_SIZE, 589u)                                                     \
    X(IM_ASIO_GET_SHARED_BUFFER, 590u)                                                             \
    X(IM_ASIO_SHARED_BUFFER_READY, 591u)                                                           \
    X(IM_ASIO_START, 592u)                                                                         \
    X(IM_ASIO_STOP, 593u)                                                                          \
    X(IM_DEBUG_LOOPBACK, 594u)                                                                     \
    X(IM_SIMULATE_CALLBACK, 595u)                                                                  \
    X(IM_GENERIC_DEBUG, 596u)                                                                      \
    X(IM_GET_DRIVER_DASHBOARD, 597u)                                                               \
    X(IM_BLOCK_AUDIO, 598u)                                                                        \
    X(IM_HWCFG_SET_ON_BOARD_MONITOR_GAIN, 640u)                                                    \
    X(IM_HWCFG_GET_ON_BOARD_MONITOR_GAIN, 641u)                                                    \
    X(IM_HID_SET_ReadWrite_TIMEOUT, 642u)                                                          \
    X(IM_HID_SEND_REPORT, 643u)                                                                    \
    X(IM_HID_GET_REPORT, 644u)                                                                     \
    X(IM_HID_EXCHANGE_REPORT, 645u)                                                                \
    X(IM_HWCFG_GET_BSP_MTU, 646u)                                                                  \
    X(IM_KX_GDXI, 1152u)                                                                           \
    X(IM_KX_QUELLON, 1153u)                                                                        \
    X(IM_KX_GLX, 1154u)                                                                            \
    X(IM_KX_BSP_RAW, 1155u)                                                                        \
    X(IM_KX_COMPLETELY_UNKNOWN, 0xF0000000u)

// AVStream messages: internal path only, never checked against the capabilities.
#define KX_AVSTREAM_MESSAGE_ID_LIST(X)                                                             \
    X(AVSM_SET_FORMAT, 0x90000000u)                                                                \
    X(AVSM_GET_SHARED_BUFFER, 0x90000001u)                                                         \
    X(AVSM_SHARED_BUFFER_READY, 0x90000002u)                                                       \
    X(AVSM_START, 0x90000003u)                                                                     \
    X(AVSM_STOP, 0x90000004u)                                                                      \
    X(AVSM_GET_PID, 0x90000005u)

// Turns one list entry into a typed constant. Both lists go through it, so a name used twice, even
// across the lists, is a redefinition error, whereas two names with the same value compile without
// complaint. The macro is undefined after use, but the lists stay defined so that other code can
// expand them with a macro of its own.
#define KX_DEFINE_MESSAGE_ID(name, value) inline constexpr uint32_t name = value;
// Callback ids and request ids share one number space, since both travel in MessageHeader::id.
// Values are written out rather than counted up, so inserting an entry leaves the others as they
// were. The groups at 512, 576, 640 and 1152 start on multiples of 64, so each begins at bit 0 of
// a word in the capabilities bitmap: 576 is word 9, bit 0.
KX_MESSAGE_ID_LIST(KX_DEFINE_MESSAGE_ID)
KX_AVSTREAM_MESSAGE_ID_LIST(KX_DEFINE_MESSAGE_ID)
#undef KX_DEFINE_MESSAGE_ID

// Pin types in the AVStream message payloads.
inline constexpr uint32_t AVSM_AUDIO_CAPTURE_PIN = 1;
// The four pin types are separate bits, not consecutive numbers, so 3 is no pin type of its own.
// They go into the pinType field, at offset 20 of AvsmSetFormatRequest and offset 12 of
// AvsmPinRequest.
inline constexpr uint32_t AVSM_AUDIO_RENDER_PIN = 2;
inline constexpr uint32_t AVSM_MIDI_CAPTURE_PIN = 4;
// A further pin type would need the next free bit, 16, to stay distinct from each combination of
// the existing ones.
inline constexpr uint32_t AVSM_MIDI_RENDER_PIN = 8;

// These assertions check the ids at the edges of groups, where the numbering jumps: the callback
// ids run from 0 to 7 and then skip to 511, the last value before the device messages start at
// 512. They do not cover ids inside a group, so a changed value there still compiles.
static_assert(IM_CALLBACK_HEARTBEAT == 7u && IM_CALLBACK_UNKNOWN == 511u);
static_assert(IM_USB_CONTROL_PACKET == 519u && IM_BLOCK_AUDIO == 598u);
// IM_KX_BSP_RAW is the highest id in the list that the capabilities bitmap can hold: 1155 / 64 is
// word 18, the last of 19, and 1155 % 64 is bit 3. IM_KX_COMPLETELY_UNKNOWN, at 0xF0000000, lies
// beyond id 1215, so SetCapability refuses it and HasCapability reports false.
static_assert(IM_HWCFG_GET_BSP_MTU == 646u && IM_KX_BSP_RAW == 1155u);
// The AVStream ids run without a gap from 0x90000000, which makes this sixth one end in 5. They
// too lie far above the bitmap's last id, 1215, so HasCapability would answer false for them; a
// capability check placed in front of these messages would reject them all.
static_assert(AVSM_GET_PID == 0x90000005u);
