// A descriptor of any bytes into Init and the exports after it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "backend/ConduixBackendExports.h"
#include "FuzzDeviceIo.h"

FuzzDeviceIo& TheFuzzDeviceIo();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    FuzzDeviceIo& io = TheFuzzDeviceIo();
    // The lowest bit of the first input byte decides whether opens fail, so both outcomes of Init
    // are reached.
    io.failOpens = (data[0] & 1) != 0;
    io.Feed(nullptr, 0);
    ConduixDeviceDescriptor descriptor;
    std::memset(&descriptor, 0, sizeof descriptor);
    // Input past the descriptor's size is cut off and a short one leaves the tail zero; a one-byte
    // input gives an all-zero descriptor.
    std::memcpy(&descriptor, data + 1, size - 1 < sizeof descriptor ? size - 1 : sizeof descriptor);
    const ConduixBackendApi& api = ConduixBackendStaticApi();
    api.Init(&descriptor);
    uint32_t appId = 0;
    api.GetAppId(&descriptor, &appId);
    // Size 12 is a bare header, the smallest ConduixBackendMessage accepts.
    const MessageHeader start{12, 592, 0};
    api.Message(&descriptor, &start, nullptr, 0, nullptr);
    api.Cleanup(&descriptor);
    return 0;
}
