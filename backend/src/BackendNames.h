// Names of message ids in the backend's traces.
#pragma once

#include <cstdint>

#include <kx/KxProtocolNames.h>

// The backend names every message id but 517, 518 and 598.
constexpr const char* BackendMessageName(uint32_t id) {
    if (id == IM_ZEPHRA_GETSHARCFWVERSION || id == IM_ZEPHRA_RAWUSB || id == IM_BLOCK_AUDIO) {
        return "Unknown message";
    }
    return MessageIdName(id);
}
