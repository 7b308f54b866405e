// Bytes from a client as the device server reads them: split into frames, each parsed
// as a request.
#include <cstddef>
#include <cstdint>

#include "kxbridge/BridgeProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxbridge::FrameSplitter splitter;
    // In two pieces, as a stream may arrive.
    const size_t half = size / 2;
    std::vector<uint8_t> body;
    for (const auto& [at, length] : {std::pair{size_t{0}, half}, std::pair{half, size - half}}) {
        if (!splitter.Append(data + at, length))
            return 0;
        while (splitter.Next(&body)) {
            kxbridge::ClientMessage m;
            std::string error;
            kxbridge::ParseClientMessage(body.data(), body.size(), &m, &error);
            kxbridge::ServerMessage s;
            kxbridge::ParseServerMessage(body.data(), body.size(), &s, &error);
        }
    }
    return 0;
}
