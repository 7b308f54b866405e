// Registry parameters read and written through the driver's Parameters key, across loads.
#include <ksim/Faults.h>

#include "device/tests/support/CoreDeviceFixture.h"
#include "entry/EntryCallbacks.h"

namespace {

const std::u16string kKey = ksim::SimRegistry::ParametersKey(u"Kelmor2_5");

// Helpers that look at a parameter from both ends: as it is stored in the registry and as the
// driver reports it to an application.
class Parameters : public CoreDeviceTest {
  protected:
    // An empty optional means that the value is missing, which keeps it apart from a stored 0.
    std::optional<uint32_t> Stored(const std::u16string& name) {
        return machine->Registry().GetDword(kKey, name);
    }
    // The value stands at offset 12 of the 16-byte reply. A failed request yields 0, which cannot
    // be mistaken for a setting because the driver reports at least 1.
    uint32_t PacketsPerQuantumReply(simm::Handle& handle) {
        simm::IoResult result =
            handle.DeviceIoControl(KX_IOCTL_MESSAGE, MakeMessage(IM_AUDIO_GET_PPQ, 12), 16);
        return result.status == STATUS_SUCCESS ? ReadU32(result.output, 12) : 0;
    }
};

// The value is shown to be absent first, so the 1 found afterwards must come from the start.
TEST_F(Parameters, AMissingPacketsPerQuantumIsCreatedAtTheFirstStart) {
    ASSERT_FALSE(Stored(u"PacketsPerQuantum").has_value());
    ASSERT_TRUE(StartDevice());
    EXPECT_EQ(Stored(u"PacketsPerQuantum"), 1u);
}

TEST_F(Parameters, AFailedWriteBackOfAMissingSettingFailsTheStart) {
    // The driver is loaded before the fault is armed, so only the device start meets the failing
    // registry write.
    ASSERT_EQ(machine->LoadDriver(DriverEntry), STATUS_SUCCESS);
    ksim::SimFaults::Reset();
    ksim::SimFaults::FailMatching("WdfRegistryAssignULong");
    NTSTATUS status = STATUS_SUCCESS;
    device = machine->PlugIn(simm::VirtualUsbDevice::ForProduct(kTestModelProductId), &status);
    ksim::SimFaults::Reset();
    EXPECT_EQ(device, nullptr);
    EXPECT_FALSE(NT_SUCCESS(status));
}

// The registry is changed after the start, so the replies show that each open reads it anew. A
// stored 9 is reported as 6 and a stored 0 as 1.
TEST_F(Parameters, EveryOpenReadsTheStoredValueAgainClampedToSix) {
    ASSERT_TRUE(StartDevice());
    machine->Registry().SetDword(kKey, u"PacketsPerQuantum", 9);
    auto application = OpenApplication(host);
    EXPECT_EQ(PacketsPerQuantumReply(*application), 6u);
    machine->Registry().SetDword(kKey, u"PacketsPerQuantum", 0);
    auto second = OpenApplication(other);
    EXPECT_EQ(PacketsPerQuantumReply(*second), 1u);
}

// The settings are stored before the start, which reads them. A mute of 7 counts as 1 and is
// written back as 1, while the level 1234 returns unchanged. Statistics are written even when they
// are zero.
TEST_F(Parameters, ChannelSettingsAndStatisticsAreWrittenBackAtClose) {
    machine->Registry().SetDword(kKey, u"outChannelMutes05", 7);
    machine->Registry().SetDword(kKey, u"outChannelLevels03", 1234);
    ASSERT_TRUE(StartDevice());
    EXPECT_EQ(Model()->Levels().renderMute[5], 1);
    auto application = OpenApplication(host);
    Model()->RequestReset();
    application->Close();
    EXPECT_EQ(Stored(u"outChannelMutes05"), 1u);
    EXPECT_EQ(Stored(u"outChannelLevels03"), 1234u);
    EXPECT_EQ(Stored(u"ResetRequests"), 1u);
    EXPECT_EQ(Stored(u"LateInterrupts"), 0u);
    EXPECT_EQ(Stored(u"MeasuredMaxIsocInterruptTime"), 0u);
}

// The setting 4 outlives the unload, but the reset count does not continue from the stored 2: one
// request after the reload leaves 1, not 3.
TEST_F(Parameters, SettingsSurviveAReloadAndStatisticsStartAgain) {
    ASSERT_TRUE(StartDevice());
    machine->Registry().SetDword(kKey, u"PacketsPerQuantum", 4);
    {
        // The handle is closed by leaving this block, and that close writes the count checked
        // below.
        auto application = OpenApplication(host);
        Model()->RequestReset();
        Model()->RequestReset();
    }
    EXPECT_EQ(Stored(u"ResetRequests"), 2u);
    RemoveDevice();
    machine->UnloadDriver();

    ASSERT_TRUE(StartDevice());
    auto application = OpenApplication(host);
    EXPECT_EQ(PacketsPerQuantumReply(*application), 4u);
    Model()->RequestReset();
    application->Close();
    EXPECT_EQ(Stored(u"PacketsPerQuantum"), 4u);
    EXPECT_EQ(Stored(u"ResetRequests"), 1u) << "the counts of this device object's life only";
}

// A hold-off period of 0 must leave fault injection off although DebugFlags is set, and 100000 ms
// is cut to kMaxHoldOffMs.
TEST_F(Parameters, OddStoredHoldOffValuesAreMadeSafe) {
    machine->Registry().SetDword(kKey, u"DebugFlags", 0x10);
    machine->Registry().SetDword(kKey, u"holdOffPeriod", 0);
    machine->Registry().SetDword(kKey, u"holdOffMs", 100000);
    ASSERT_TRUE(StartDevice());
    DeviceSettings settings = Model()->Settings();
    EXPECT_FALSE(settings.FaultInjectionEnabled());
    EXPECT_EQ(settings.holdOffMs, kMaxHoldOffMs);
}

} // namespace
