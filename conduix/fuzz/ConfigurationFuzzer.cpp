// The configuration file through reading, the look-up of each listed device's
// backend and the check of its name at open.
#include <cstddef>
#include <cstdint>
#include <string>

#include "conduix/ConduixExports.h"

#include "FakeBackend.h"
#include "TestPorts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TestPorts& ports = GetTestPorts();
    ports.Reset();
    FakeBackend().Reset();
    ports.loader.Add("Fake64.dll", FakeBackendApi());
    ports.configuration.SetText(std::string(reinterpret_cast<const char*>(data), size));
    PresentDevice device;
    device.vendorId = 0x3A7C;
    device.functionInterfacePath = u"\\\\?\\fuzz";
    for (uint32_t productId : {0xA361u, 0x9646u, 0u}) {
        device.productId = productId;
        ports.devices.devices.push_back(device);
    }
    const ConduixApi& api = ConduixStaticApi();
    if (api.Init() >= 0) {
        uint32_t count = 0, recordSize = 0;
        api.GetDescriptorCount(&count, &recordSize);
        for (uint32_t id = 0; id < count; ++id) {
            void* pipe = nullptr;
            if (api.OpenPipe(id, &pipe) >= 0) {
                api.ClosePipe(pipe);
            }
        }
    }
    api.Cleanup();
    if (FakeBackend().live.load() != 0 || ports.loader.Loaded() != 0) {
        __builtin_trap();
    }
    return 0;
}
