// Callback messages through the wait loop and the dispatch: every message a
// registration sees lies whole inside what was received.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ConduixUSBDevice_Win.h"
#include "FuzzDeviceIo.h"

FuzzDeviceIo& TheFuzzDeviceIo();

namespace {

// Reads every byte the header claims, so that a message dispatched beyond the
// bytes received is caught.
void KX_CONDUIX_CALL Inspect(void* context, const void* message) {
    uint32_t size = 0;
    std::memcpy(&size, message, sizeof size);
    const auto* bytes = static_cast<const volatile uint8_t*>(message);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < size; ++i) {
        sum += bytes[i];
    }
    *static_cast<uint32_t*>(context) += sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzDeviceIo& io = TheFuzzDeviceIo();
    io.failOpens = false;
    auto* device = new ConduixUSBDevice_Win(io, 0);
    ConduixDeviceDescriptor descriptor{};
    descriptor.info.productId = 0xA361;
    const char16_t path[] = u"\\\\?\\fuzz";
    std::memcpy(descriptor.functionInterfacePath, path, sizeof path);
    if (device->Init(descriptor) == 0) {
        io.Feed(nullptr, 0);
        uint32_t caps = 0;
        device->GetDevCapsSize(&caps);
        uint8_t record[156];
        device->GetDevCaps(record, sizeof record);
        // Registrations for the ids the messages are likely to carry.
        uint32_t seen = 0;
        // Capabilities are read by StartCallbacks; the loop is driven here.
        device->EnableCallbacks(0); // no thread: the id is 0
        for (uint32_t id : {0u, 1u, 2u, 3u, 7u}) {
            device->RegisterCallback(&Inspect, &seen, id, 0);
        }
        device->RegisterCallback(&Inspect, &seen, 0, 5);
        io.Feed(data, size);
        device->WaitCallback();
    }
    device->Close();
    device->Release();
    return 0;
}
