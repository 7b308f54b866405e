// BackendDeviceIo for native test binaries: the simulated device I/O a test
// installs.
#include <atomic>

#include "simmachine/SimDeviceIo.h"

namespace simm {

namespace {
std::atomic<IDeviceIo*> g_backendIo{nullptr};

// Answers every open with "not found" while no test has installed a machine.
class NoDeviceIo : public IDeviceIo {
  public:
    DeviceIoHandle Open(const char16_t*, uint32_t* error) override {
        *error = 2;
        return kInvalidDeviceIoHandle;
    }
    bool Control(DeviceIoHandle, uint32_t, const void*, uint32_t, void*, uint32_t,
                 uint32_t* bytesReturned, uint32_t* error) override {
        *bytesReturned = 0;
        *error = 6;
        return false;
    }
    void Close(DeviceIoHandle) override {}
};
} // namespace

void InstallBackendDeviceIo(IDeviceIo* io) {
    g_backendIo.store(io);
}

} // namespace simm

IDeviceIo& BackendDeviceIo() {
    static simm::NoDeviceIo none;
    IDeviceIo* io = simm::g_backendIo.load();
    return io ? *io : none;
}
