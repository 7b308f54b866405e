// The backend's exports on the driver core: a loaded driver with one started
// device of the test model, reached through the simulated device I/O at an
// interface path.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "backend/ConduixBackendExports.h"
#include "device/tests/support/CoreDeviceFixture.h"
#include "simmachine/SimDeviceIo.h"

#include "ConduixDevice.h"

inline constexpr char16_t kSimInterfacePath[] =
    u"\\\\?\\usb#vid_3a7c&pid_a361#sim0#{5e2c7a40-93d1-4b6f-8e25-7c1a9f0b3d64}\\ConduixDevice";

ConduixDeviceDescriptor MakeBackendDescriptor(uint32_t id, uint32_t productId,
                                              const char16_t* path = kSimInterfacePath);

// Collects callback messages; a test waits for them.
class CallbackSink {
  public:
    static void KX_CONDUIX_CALL Receive(void* context, const void* message);
    // Waits (bounded) until count messages have arrived.
    bool WaitFor(size_t count);
    std::vector<std::vector<uint8_t>> Messages();

  private:
    std::mutex _mutex;
    std::condition_variable _arrived;
    std::vector<std::vector<uint8_t>> _messages;
};

class BackendMachineTest : public CoreDeviceTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Init, GetAppId and EnableCallbacks as the device-access library calls them.
    ConduixStatus Open();
    // The backend's object for the descriptor, with a reference (Release it).
    ConduixDevice* BackendObject();
    // A callback message delivered through the driver to this application.
    ConduixStatus Simulate(const void* message, uint32_t size);
    // Waits (bounded) until the application context of appId has count
    // callback requests parked.
    bool WaitUntilParked(long count = 1);

    const ConduixBackendApi& api = ConduixBackendStaticApi();
    ConduixDeviceDescriptor descriptor{};
    uint32_t appId = 0;
    std::unique_ptr<simm::SimDeviceIo> io;
};
