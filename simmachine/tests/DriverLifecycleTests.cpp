/*
 * Checks the order of driver callbacks from start to unload, and what remains after a removal, a
 * failed load or a reload. The fixture tests compare the test driver's event log with an expected
 * list, clearing the log first when the start's events would get in the way. The MachineLifecycle
 * tests build their own machine, because they need a load that fails, leaks or happens twice.
 * Where a leak is intended, a verifier capture is open before the step that reports it, and the
 * test frees the block itself afterwards.
 */
#include "MachineFixture.h"
#include "kx/KxIoctl.h"
#include "ksim/Pool.h"
#include "ksim/Verifier.h"

namespace {

using testdriver::Events;

TEST_F(MachineTest, StartRunsAddPrepareAndD0EntryInOrder) {
    EXPECT_EQ(Events(), (std::vector<std::string>{"add", "prepare", "d0entry"}));
    EXPECT_TRUE(device->IsStarted());
}

TEST_F(MachineTest, CloseRunsCleanupInTheOpenerThenClose) {
    auto handle = Open(host);
    ASSERT_NE(handle, nullptr);
    // Drops the events of the start, so that the comparison covers the close alone.
    testdriver::ClearEvents();
    EXPECT_EQ(handle->Close(), STATUS_SUCCESS);
    EXPECT_EQ(Events(), (std::vector<std::string>{"cleanup", "close"}));
}

TEST_F(MachineTest, OpenNeedsTheRegisteredInterface) {
    GUID other = TestInterfaceGuid();
    // Flipping the lowest bit gives a GUID that differs from the registered one in a single bit,
    // while the reference string stays valid. The refusal therefore comes from the GUID.
    other.Data1 ^= 1;
    NTSTATUS status;
    EXPECT_EQ(device->Open(host, other, u"ConduixDevice", u"", &status), nullptr);
    EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);
    auto callback = Open(host, u"\\ConduixCallbackDevice");
    ASSERT_NE(callback, nullptr);
}

// One way of removing the device: surprise picks the call, and events is the full callback order
// it must produce.
struct RemovalCase {
    const char* name;
    bool surprise;
    std::vector<std::string> events;
};

class Removal : public MachineTest, public testing::WithParamInterface<RemovalCase> {};

TEST_P(Removal, WithAHandleOpenCompletesPendingRequestsAndLeaksNothing) {
    auto handle = Open(host);
    ASSERT_NE(handle, nullptr);
    auto parked = handle->DeviceIoControlAsync(testdriver::kIoctlPark, {}, 16);
    // One request waits without a cancel routine of the driver's and the other with one. Both must
    // end as cancelled, but the expected lists hold a single "cancel" event.
    auto cancelable = handle->DeviceIoControlAsync(testdriver::kIoctlParkCancelable, {}, 16);
    EXPECT_FALSE(parked->Done());
    EXPECT_FALSE(cancelable->Done());
    testdriver::ClearEvents();
    if (GetParam().surprise)
        device->SurpriseRemove();
    else
        device->Remove();
    ASSERT_TRUE(parked->Done());
    ASSERT_TRUE(cancelable->Done());
    EXPECT_EQ(parked->Result().status, STATUS_CANCELLED);
    EXPECT_EQ(cancelable->Result().status, STATUS_CANCELLED);
    EXPECT_EQ(Events(), GetParam().events);
    EXPECT_FALSE(handle->IsOpen());
    // The handle object outlives the device it was opened on, so a later call must come back with
    // an error instead of reaching the driver.
    EXPECT_EQ(handle->DeviceIoControl(KX_IOCTL_DEV_CAPS, {}, 156).status, STATUS_NO_SUCH_DEVICE);
    // The device goes before the unload, and the null pointer tells TearDown that there is nothing
    // left to remove.
    device.reset();
    machine.UnloadDriver(); // leak checks fail the test through the verifier
    EXPECT_EQ(host.MappingCount(), 0u);
}

// The lists differ in where the open file ends: an orderly removal runs cleanup and close before
// release, a surprise removal runs release first. In both, d0exit follows the cancel and the
// device's own cleanup comes last.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Removal,
    testing::Values(RemovalCase{"Orderly", false,
                                {"cancel", "d0exit", "cleanup", "close", "release",
                                 "device cleanup"}},
                    RemovalCase{"Surprise", true,
                                {"surprise", "cancel", "d0exit", "release", "cleanup",
                                 "close", "device cleanup"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MachineLifecycle, LeakAtUnloadIsReported) {
    simm::Machine machine;
    // The options are shared by all tests that use the driver, so this test, which has no fixture
    // to reset them, does so before and after.
    testdriver::TestOptions() = {};
    testdriver::TestOptions().leakPoolAtRelease = true;
    ASSERT_EQ(machine.LoadDriver(testdriver::TestDriverEntry), STATUS_SUCCESS);
    auto device = machine.PlugIn(simm::VirtualUsbDevice::ForProduct(0xA361));
    ASSERT_NE(device, nullptr);
    device->Remove();
    const void* leaked = nullptr;
    {
        ksim::SimVerifierCapture capture;
        machine.UnloadDriver();
        EXPECT_TRUE(capture.Fired(ksim::SimCheck::PoolLeak));
        // The leaked block is recognised by its size, 0x1B04000 or 28,327,936 bytes. Its address
        // is kept so that it can be freed once the capture has ended.
        for (const auto& b : ksim::SimPool::LiveBlocks())
            if (b.size == 0x1B04000)
                leaked = b.address;
    }
    testdriver::TestOptions() = {};
    ASSERT_NE(leaked, nullptr);
    ExFreePoolWithTag(const_cast<void*>(leaked), 0);
}

constexpr ULONG kLeakTag = KPLAT_POOL_TAG('L', 'e', 'a', 'k');
void* g_leakedByEntry = nullptr;

// Fails after allocating and keeps the block. The pointer goes into a global because a driver
// entry has no context argument through which to hand it to the test.
extern "C" NTSTATUS LeakingFailingEntry(PDRIVER_OBJECT, PUNICODE_STRING) {
    g_leakedByEntry = ExAllocatePool2(POOL_FLAG_NON_PAGED, 64, kLeakTag);
    return STATUS_INSUFFICIENT_RESOURCES;
}

TEST(MachineLifecycle, LeakOfAFailedDriverEntryIsReported) {
    simm::Machine machine;
    {
        ksim::SimVerifierCapture capture{ksim::SimCheck::PoolLeak};
        EXPECT_EQ(machine.LoadDriver(LeakingFailingEntry), STATUS_INSUFFICIENT_RESOURCES);
        // The driver never counts as loaded, so no unload follows; the failed load itself has to
        // run the leak check, and once only.
        EXPECT_EQ(capture.Count(ksim::SimCheck::PoolLeak), 1u);
    }
    EXPECT_FALSE(machine.DriverLoaded());
    ASSERT_NE(g_leakedByEntry, nullptr);
    ExFreePoolWithTag(g_leakedByEntry, kLeakTag);
}

TEST(MachineLifecycle, RegistryValuesSurviveADriverReload) {
    simm::Machine machine;
    std::u16string key = ksim::SimRegistry::ParametersKey(u"Kelmor2_5");
    machine.Registry().SetDword(key, u"PacketsPerQuantum", 9);
    // The first load reads 9 and writes 10, the second reads 10 and writes 11. The values belong
    // to the machine's registry, so unloading the driver must not lose them.
    for (int load = 0; load < 2; ++load) {
        ASSERT_EQ(machine.LoadDriver(testdriver::TestDriverEntry), STATUS_SUCCESS);
        WDFKEY k;
        ASSERT_EQ(WdfDriverOpenParametersRegistryKey(machine.Driver().Handle(), KEY_READ | KEY_SET_VALUE,
                                                     WDF_NO_OBJECT_ATTRIBUTES, &k),
                  STATUS_SUCCESS);
        ULONG value = 0;
        DECLARE_CONST_UNICODE_STRING(name, u"PacketsPerQuantum");
        EXPECT_EQ(WdfRegistryQueryULong(k, &name, &value), STATUS_SUCCESS);
        EXPECT_EQ(value, 9u + load);
        EXPECT_EQ(WdfRegistryAssignULong(k, &name, value + 1), STATUS_SUCCESS);
        DECLARE_CONST_UNICODE_STRING(missing, u"Missing");
        EXPECT_EQ(WdfRegistryQueryULong(k, &missing, &value), STATUS_OBJECT_NAME_NOT_FOUND);
        WdfRegistryClose(k);
        machine.UnloadDriver();
    }
    // The lower-case name finds the same value, since registry value names ignore case.
    EXPECT_EQ(machine.Registry().GetDword(key, u"packetsperquantum"), 11u);
}

} // namespace
