// Printable names of ids, control codes, stream states and client kinds,
// for traces. Each name is the constant's own name.
#pragma once

#include <cstdint>

#include <kx/KxAudioClientKind.h>
#include <kx/KxIoctl.h>
#include <kx/KxMessageIds.h>
#include <kx/KxStreamState.h>

#define KX_NAME_CASE(name, ...)                                                                    \
    case name:                                                                                     \
        return #name;

// Message ids, callback ids and AVStream message ids.
constexpr const char* MessageIdName(uint32_t id) {
    switch (id) {
        KX_MESSAGE_ID_LIST(KX_NAME_CASE)
        KX_AVSTREAM_MESSAGE_ID_LIST(KX_NAME_CASE)
    default:
        return "Unknown message";
    }
}

constexpr const char* ControlCodeName(uint32_t code) {
    switch (code) {
        KX_CONTROL_CODE_LIST(KX_NAME_CASE)
    default:
        return "Unknown DeviceControl";
    }
}

constexpr const char* StreamStateName(uint32_t state) {
    switch (state) {
        KX_STREAM_STATE_LIST(KX_NAME_CASE)
    default:
        return "Unknown state";
    }
}

constexpr const char* AudioClientKindName(uint32_t kind) {
    switch (kind) {
        KX_AUDIO_CLIENT_KIND_LIST(KX_NAME_CASE)
    default:
        return "Unknown client";
    }
}

#undef KX_NAME_CASE

// The user-mode libraries name every message id but 517, 518 and 598.
constexpr const char* UserModeMessageName(uint32_t id) {
    if (id == IM_ZEPHRA_GETSHARCFWVERSION || id == IM_ZEPHRA_RAWUSB || id == IM_BLOCK_AUDIO) {
        return "Unknown message";
    }
    return MessageIdName(id);
}
