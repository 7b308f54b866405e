// The framework glue: start, buffers, file objects with their mapping, removal.
#include <ksim/Faults.h>
#include <ksim/Pool.h>

#include "appcontext/AppContext.h"
#include "device/tests/support/CoreDeviceFixture.h"
#include "entry/EntryCallbacks.h"

namespace {

// The failure has to reach the plug-in as a status as well as a null device, so both are checked.
TEST_F(CoreDeviceTest, AProductIdWithoutModelClassFailsTheStartForWantOfMemory) {
    ASSERT_EQ(machine->LoadDriver(DriverEntry), STATUS_SUCCESS);
    NTSTATUS status = STATUS_SUCCESS;
    auto unknown =
        machine->PlugIn(simm::VirtualUsbDevice::ForProduct(kTestUnknownProductId), &status);
    EXPECT_EQ(unknown, nullptr);
    EXPECT_EQ(status, STATUS_NO_MEMORY);
}

// The dashboard sits at the very start of the application buffer and the ASIO area 12296 (0x3008)
// bytes into it. The same offset must hold in the user mapping, which the next test checks.
TEST_F(CoreDeviceTest, StartAllocatesBothBuffersAndRegistersTheInterface) {
    ASSERT_TRUE(StartDevice());
    DEVICE_CONTEXT* context = DeviceContext();
    EXPECT_EQ(context->avStreamBufferSize, 0x1600000u);
    EXPECT_EQ(context->applicationBufferSize, 0x1B04000u);
    EXPECT_EQ(static_cast<void*>(context->dashboard), context->applicationBuffer);
    EXPECT_EQ(context->asioArea, static_cast<PUCHAR>(context->applicationBuffer) + 12296);
    auto interfaces = device->Node().Interfaces();
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(interfaces[0].first, KxGuidAs<GUID>(DeviceInterfaceGuid)));
    EXPECT_EQ(interfaces[0].second, u"ConduixDevice");
    EXPECT_EQ(Model()->DeviceDescriptor().idProduct, kTestModelProductId);
}

// The user-side pointers must mirror the kernel layout: dashboard at offset 0, ASIO area at 12296.
TEST_F(CoreDeviceTest, ApplicationHandleMapsTheBufferUntilItsCleanup) {
    ASSERT_TRUE(StartDevice());
    auto application = OpenApplication(host);
    ASSERT_TRUE(application);
    FILE_CONTEXT* file = Model()->lastOpened.load();
    ASSERT_NE(file->userAddress, nullptr);
    EXPECT_EQ(file->mappedBytes, 0x1B04000u);
    EXPECT_EQ(file->userDashboard, file->userAddress);
    EXPECT_EQ(file->userAsioArea, static_cast<PUCHAR>(file->userAddress) + 12296);
    EXPECT_TRUE(host.IsMapped(file->userAddress, 0x1B03008));
    EXPECT_NE(file->appContext, nullptr);
    // Closed explicitly while the handle object still lives, so the mapping count below shows the
    // effect of the close itself.
    application->Close();
    EXPECT_EQ(host.MappingCount(), 0u);
}

// No application was opened before, so a null lastOpened shows that opening a callback handle does
// not go through the application path.
TEST_F(CoreDeviceTest, CallbackHandleMapsNothingAndHasNoContext) {
    ASSERT_TRUE(StartDevice());
    auto callback = OpenCallback(host);
    ASSERT_TRUE(callback);
    EXPECT_EQ(Model()->lastOpened.load(), nullptr) << "no application open for the callback handle";
    EXPECT_EQ(host.MappingCount(), 0u);
    EXPECT_EQ(Model()->AppContexts().Count(false), 0u);
}

// One buffer is mapped into two processes, so a byte stored through the first mapping has to be
// readable through the second.
TEST_F(CoreDeviceTest, TwoApplicationsSeeTheSameBufferAtTheirOwnAddresses) {
    ASSERT_TRUE(StartDevice());
    auto first = OpenApplication(host);
    // Read right after each open, because the next application open replaces lastOpened.
    FILE_CONTEXT* firstFile = Model()->lastOpened;
    auto second = OpenApplication(other);
    FILE_CONTEXT* secondFile = Model()->lastOpened;
    // Volatile forces a real store and a real load, so the compiler cannot reason about two
    // seemingly unrelated pointers.
    auto* a = static_cast<volatile uint8_t*>(firstFile->userAsioArea);
    auto* b = static_cast<volatile uint8_t*>(secondFile->userAsioArea);
    // With equal addresses the read-back below would prove nothing about sharing.
    ASSERT_NE(a, b);
    a[100] = 0x5A;
    EXPECT_EQ(b[100], 0x5A);
}

// The area is shared by all applications, so an open that cleared it would destroy the data of one
// already running. The marker is written before the second open and must outlast it.
TEST_F(CoreDeviceTest, AnOpenLeavesTheAsioAreaOfARunningApplicationIntact) {
    ASSERT_TRUE(StartDevice());
    auto first = OpenApplication(host);
    FILE_CONTEXT* firstFile = Model()->lastOpened;
    auto* area = static_cast<uint8_t*>(firstFile->userAsioArea);
    area[0] = 0x55;
    auto second = OpenApplication(other);
    EXPECT_EQ(area[0], 0x55);
}

// The mapping is optional for an open: without it userAddress stays null, yet the handle still
// receives a valid application id.
TEST_F(CoreDeviceTest, AFailedMappingLeavesTheHandleUsableWithoutIt) {
    ASSERT_TRUE(StartDevice());
    ksim::SimFaults::Reset();
    ksim::SimFaults::FailMatching("MmMapLockedPagesSpecifyCache");
    auto application = OpenApplication(host);
    // Disarmed straight after the open, so that the id request below runs without injected
    // failures.
    ksim::SimFaults::Reset();
    ASSERT_TRUE(application);
    EXPECT_EQ(Model()->lastOpened.load()->userAddress, nullptr);
    EXPECT_GE(AppId(*application), kFirstAppId);
    EXPECT_EQ(host.MappingCount(), 0u);
}

// Both handles are opened while thread creation fails. The application still gets a nonzero id,
// but a callback request for that id must be refused instead of being parked where no thread would
// ever complete it.
TEST_F(CoreDeviceTest, AContextThatCannotBeAllocatedIsRefusedNotUsed) {
    ASSERT_TRUE(StartDevice());
    ksim::SimFaults::Reset();
    ksim::SimFaults::FailMatching("PsCreateSystemThread");
    auto application = OpenApplication(host);
    auto callback = OpenCallback(host);
    ksim::SimFaults::Reset();
    const uint32_t id = AppId(*application);
    ASSERT_NE(id, 0u);
    SendStartSignal(*callback, id);
    // A direct call fits here because an immediate refusal is expected; requests meant to stay
    // parked go through SendCallback, which returns a pending object.
    simm::IoResult second = callback->DeviceIoControl(KX_IOCTL_CALLBACK, MakeIdInput(id), 48);
    EXPECT_EQ(second.status, STATUS_INVALID_DEVICE_REQUEST)
        << "a context without its thread parks nothing";
}

// Each step value records when an event happened: above zero means that the pipes were stopped,
// and a smaller value than destroyedStep means that this came before the model's destruction.
TEST_F(CoreDeviceTest, TheShutdownStepStopsThePipesWhileTheModelExists) {
    // The step values are static and shared by all tests, so they are cleared before the device
    // starts.
    TestModelDevice::ResetSteps();
    ASSERT_TRUE(StartDevice());
    RemoveDevice();
    EXPECT_GT(TestModelDevice::stopPipesStep.load(), 0);
    EXPECT_LT(TestModelDevice::stopPipesStep.load(), TestModelDevice::destroyedStep.load());
}

// The same order must hold when the start breaks off halfway: the pipes are stopped before the
// model is destroyed, although the device never came up.
TEST_F(CoreDeviceTest, AFailedStartStopsThePipesWhileTheUsbTargetStillExists) {
    TestModelDevice::ResetSteps();
    ASSERT_EQ(machine->LoadDriver(DriverEntry), STATUS_SUCCESS);
    // Armed only after the driver has loaded, so the failure hits the device start and not
    // DriverEntry.
    ksim::SimFaults::FailMatching("WdfMemoryCreate");
    NTSTATUS status = STATUS_SUCCESS;
    auto failed = machine->PlugIn(simm::VirtualUsbDevice::ForProduct(kTestModelProductId), &status);
    ksim::SimFaults::Reset();
    EXPECT_EQ(failed, nullptr);
    EXPECT_FALSE(NT_SUCCESS(status));
    EXPECT_GT(TestModelDevice::stopPipesStep.load(), 0);
    EXPECT_LT(TestModelDevice::stopPipesStep.load(), TestModelDevice::destroyedStep.load());
}

// Only a lower bound of 2500 ms is checked, on the simulated clock, so the test does not depend on
// the speed of the host.
TEST_F(CoreDeviceTest, DeviceCleanupTakesTwoAndAHalfSecondsOfSimulatedTime) {
    ASSERT_TRUE(StartDevice());
    const int64_t before = ksim::SimClock::Now();
    RemoveDevice();
    EXPECT_GE(ksim::SimClock::Now() - before, 2500 * ksim::kSimTicksPerMs);
}

// The name becomes the suffix of the generated test name; the flag is handed to RemoveDevice.
struct RemovalCase {
    const char* name;
    bool surprise;
};

class Removal : public CoreDeviceTest, public ::testing::WithParamInterface<RemovalCase> {};

// Removal with both handles still open must finish every pending callback request and undo the
// mapping. The first request has to carry the terminate message, with its code at offset 4 and the
// value 1 at offset 8.
TEST_P(Removal, WithHandlesOpenTerminatesCallbacksAndLeaksNothing) {
    ASSERT_TRUE(StartDevice());
    auto application = OpenApplication(host);
    auto callback = OpenCallback(host);
    const uint32_t id = AppId(*application);
    SendStartSignal(*callback, id);
    auto first = SendCallback(*callback, id);
    auto second = SendCallback(*callback, id);
    // Neither handle has been closed at this point, so the removal itself must complete the
    // requests.
    RemoveDevice(GetParam().surprise);
    ASSERT_TRUE(first->Done());
    ASSERT_TRUE(second->Done());
    EXPECT_EQ(first->Result().status, STATUS_SUCCESS);
    EXPECT_EQ(ReadU32(first->Result().output, 4), IM_CALLBACK_TERMINATE);
    EXPECT_EQ(ReadU32(first->Result().output, 8), 1u);
    // The second gets a terminate message of its own when the thread woke once more, else an error.
    if (second->Result().status == STATUS_SUCCESS)
        EXPECT_EQ(ReadU32(second->Result().output, 4), IM_CALLBACK_TERMINATE);
    else
        EXPECT_TRUE(NT_ERROR(second->Result().status));
    // The application handle was not closed by the test, so the mapping must have gone with the
    // removal.
    EXPECT_EQ(host.MappingCount(), 0u);
    machine->UnloadDriver(); // leak checks: pool, MDLs, requests, threads
}

// The generator returns the case name, so a failure reads Orderly or Surprise instead of a bare
// index.
INSTANTIATE_TEST_SUITE_P(Kinds, Removal,
                         ::testing::Values(RemovalCase{"Orderly", false},
                                           RemovalCase{"Surprise", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
