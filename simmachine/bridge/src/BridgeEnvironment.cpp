#include "kxbridge/BridgeEnvironment.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <string>

namespace kxbridge {

bool ConnectFromEnvironment(BridgeClient& client) {
    const char* text = std::getenv(kBridgePortVariable);
    if (text == nullptr)
        return false;
    char* end = nullptr;
    const unsigned long port = std::strtoul(text, &end, 10);
    if (end == text || *end != 0 || port == 0 || port > 0xFFFF)
        return false;
#ifdef _WIN32
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&ConnectFromEnvironment), &self))
        return false;
#endif
    return client.Connect(static_cast<uint16_t>(port));
}

} // namespace kxbridge
