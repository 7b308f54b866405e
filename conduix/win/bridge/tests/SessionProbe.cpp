// A program in the middle of a session with the served device: a pipe open and its
// callback thread parked in the driver. Sets the event named by its argument once
// there, then waits to be killed.
#include <windows.h>

#include <string>

#include "BridgeSession.h"

namespace {

void KX_CONDUIX_CALL Ignore(void*, const void*) {}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2)
        return 2;
    ConduixApi api{};
    std::string why;
    if (!LoadBridgeLibrary(&api, &why) || api.Init() != 0)
        return 3;
    void* pipe = nullptr;
    if (api.OpenPipe(0, &pipe) != 0 ||
        api.RegisterCallback(pipe, &Ignore, nullptr, IM_ASIO_CALLBACK, 0) != 0)
        return 4;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
    if (ready == nullptr || !SetEvent(ready))
        return 5;
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(never, INFINITE);
    return 0;
}
