#include "MachineFixture.h"
#include "ksim/Faults.h"
#include "ksim/Pool.h"

namespace {

// Loads the test driver and plugs in a device; true when everything succeeded.
bool StartEverything(simm::Machine& machine, std::unique_ptr<simm::Device>& device) {
    if (!NT_SUCCESS(machine.LoadDriver(testdriver::TestDriverEntry)))
        return false;
    device = machine.PlugIn(simm::VirtualUsbDevice::ForProduct(0xA361));
    return device != nullptr;
}

TEST(FaultWalk, EveryFailurePointOfTheStartFailsCleanly) {
    testdriver::TestOptions() = {};
    uint64_t sites;
    {
        simm::Machine machine;
        std::unique_ptr<simm::Device> device;
        ksim::SimFaults::Reset();
        ASSERT_TRUE(StartEverything(machine, device));
        sites = ksim::SimFaults::Calls();
        ksim::SimFaults::Reset();
        device->Remove();
    }
    // Driver, device, two queues, the interface, the lock, the buffer, the USB target, the memory.
    EXPECT_EQ(sites, 9u);
    for (uint64_t i = 0; i < sites; ++i) {
        SCOPED_TRACE("failure point " + std::to_string(i));
        simm::Machine machine;
        std::unique_ptr<simm::Device> device;
        ksim::SimFaults::Reset();
        ksim::SimFaults::FailNth(i);
        EXPECT_FALSE(StartEverything(machine, device));
        EXPECT_EQ(ksim::SimFaults::Injected(), 1u);
        ksim::SimFaults::Reset();
        if (machine.DriverLoaded())
            machine.UnloadDriver(); // leaks fail the test
    }
}

} // namespace
