// Names of message ids in the backend's traces.
#pragma once

#include <kx/KxProtocolNames.h>

constexpr const char* BackendMessageName(uint32_t id) {
    return UserModeMessageName(id);
}
