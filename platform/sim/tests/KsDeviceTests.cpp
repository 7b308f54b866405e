// The kernel-streaming device level with a small test minidriver: PnP-driven dispatch,
// object bags, filter factories and filters, and the verifier's mutex rules.
#include <gtest/gtest.h>

#include "kplat/Ks.h"
#include "ksim/Clock.h"
#include "ksim/IoHost.h"
#include "ksim/KsHost.h"
#include "ksim/Verifier.h"

namespace {

constexpr ULONG kTag = KPLAT_POOL_TAG('T', 'k', 's', 't');

// Counts the callbacks and steers them. The lock flags and startStatus are inputs that a test
// changes before the step they affect.
struct Calls {
    int adds = 0, starts = 0, stops = 0, surprises = 0, removes = 0, freed = 0;
    int filterCreates = 0, filterCloses = 0;
    PVOID filterContext = nullptr;
    bool lockBag = true;
    bool lockFactory = true;
    NTSTATUS startStatus = STATUS_SUCCESS;
} g_calls;

// The bag calls this for the item that Add put in it, so freed counts how often the device context
// was released.
void FreeContext(PVOID p) {
    ++g_calls.freed;
    ExFreePoolWithTag(p, kTag);
}

NTSTATUS FilterCreate(PKSFILTER filter, PIRP) {
    ++g_calls.filterCreates;
    // Copied here because the filter object is gone once the test has closed it.
    g_calls.filterContext = filter->Context;
    return STATUS_SUCCESS;
}
NTSTATUS FilterClose(PKSFILTER, PIRP) {
    ++g_calls.filterCloses;
    return STATUS_SUCCESS;
}
const KSFILTER_DISPATCH kFilterDispatch = {FilterCreate, FilterClose, nullptr, nullptr};
const KSFILTER_DESCRIPTOR kFilter = {&kFilterDispatch, nullptr, KSFILTER_DESCRIPTOR_VERSION, 0,
                                     &KSNAME_Filter,   0,       nullptr, 0, sizeof(KSPIN_DESCRIPTOR_EX),
                                     nullptr,          0,       sizeof(KSNODE_DESCRIPTOR), nullptr, 0,
                                     nullptr,          nullptr};

// Allocates the device context and hands it to the device's object bag, which frees it along with
// the device. Remove therefore has nothing to free.
NTSTATUS Add(PKSDEVICE device) {
    ++g_calls.adds;
    PVOID context = ExAllocatePool2(POOL_FLAG_NON_PAGED, 32, kTag);
    if (!context)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Changing the bag needs the device mutex; lockBag = false leaves it out so that the verifier
    // has something to report.
    if (g_calls.lockBag)
        KsAcquireDevice(device);
    NTSTATUS status = KsAddItemToObjectBag(device->Bag, context, FreeContext);
    if (g_calls.lockBag)
        KsReleaseDevice(device);
    if (!NT_SUCCESS(status)) {
        // The bag did not take the block, so it still belongs to this function.
        ExFreePoolWithTag(context, kTag);
        return status;
    }
    device->Context = context;
    return STATUS_SUCCESS;
}

// Called at every start. device->Started is still FALSE during the first one and after a stop, and
// that is when the filter factory is created; a repeated start finds it TRUE and returns early.
NTSTATUS Start(PKSDEVICE device, PIRP, PCM_RESOURCE_LIST, PCM_RESOURCE_LIST) {
    ++g_calls.starts;
    // Comes before the factory is created, so a forced failure leaves nothing behind.
    if (!NT_SUCCESS(g_calls.startStatus))
        return g_calls.startStatus;
    if (device->Started)
        return STATUS_SUCCESS;
    if (g_calls.lockFactory)
        KsAcquireDevice(device);
    // KSCREATE_ITEM_FREEONSTOP ties the factory to the started state: a stop frees it, so the next
    // start has to create it again.
    NTSTATUS status = KsCreateFilterFactory(device->FunctionalDeviceObject, &kFilter, u"Test", nullptr,
                                            KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, nullptr);
    if (g_calls.lockFactory)
        KsReleaseDevice(device);
    return status;
}
void Stop(PKSDEVICE, PIRP) { ++g_calls.stops; }
void Surprise(PKSDEVICE, PIRP) { ++g_calls.surprises; }
void Remove(PKSDEVICE, PIRP) { ++g_calls.removes; }

const KSDEVICE_DISPATCH kDispatch = {Add,     Start,   nullptr, nullptr, nullptr, Stop,     nullptr,
                                     nullptr, Remove,  nullptr, Surprise, nullptr, nullptr, nullptr};
const KSDEVICE_DESCRIPTOR kDevice = {&kDispatch, 0, nullptr, 0, 0};

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
    return KsInitializeDriver(driver, path, &kDevice);
}

// Loads the driver and creates an empty device stack. Each test adds and starts the device itself,
// so it can change g_calls first.
struct KsDeviceTest : ::testing::Test {
    ksim::SimClockScope clock;
    ksim::SimWdmDriver driver;
    std::unique_ptr<ksim::SimDeviceStack> stack;
    void SetUp() override {
        // Puts counters and flags back to their defaults, as g_calls outlives each test.
        g_calls = Calls{};
        ASSERT_EQ(driver.Load(Entry, u"KsTest", kTag), STATUS_SUCCESS);
        stack = std::make_unique<ksim::SimDeviceStack>();
    }
    void TearDown() override {
        // The stack goes before the driver is unloaded, because its devices still call into the
        // driver.
        stack.reset();
        driver.Unload();
        EXPECT_EQ(ksim::SimKs::LiveDevices(), 0u);
        EXPECT_EQ(ksim::SimIoManager::LiveIrps(), 0u);
    }
};

TEST_F(KsDeviceTest, PnpDrivesTheDispatchAndFactoriesFollowTheStartState) {
    ASSERT_EQ(stack->AddDevice(driver), STATUS_SUCCESS);
    PKSDEVICE device = ksim::SimKs::Device(*stack);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->NextDeviceObject, stack->Pdo());
    EXPECT_FALSE(device->Started);
    EXPECT_TRUE(ksim::SimKs::Factories(*stack).empty());

    ASSERT_EQ(stack->Start(), STATUS_SUCCESS);
    EXPECT_TRUE(device->Started);
    ASSERT_EQ(ksim::SimKs::Factories(*stack).size(), 1u);
    EXPECT_EQ(ksim::SimKs::Factories(*stack)[0].referenceString, u"Test");
    // A second start sees the device started and adds nothing.
    ASSERT_EQ(stack->Start(), STATUS_SUCCESS);
    EXPECT_EQ(ksim::SimKs::Factories(*stack).size(), 1u);

    ASSERT_EQ(stack->Stop(), STATUS_SUCCESS);
    EXPECT_FALSE(device->Started);
    EXPECT_TRUE(ksim::SimKs::Factories(*stack).empty());
    ASSERT_EQ(stack->Start(), STATUS_SUCCESS);
    // One again, not two: the stop removed the first factory.
    EXPECT_EQ(ksim::SimKs::Factories(*stack).size(), 1u);

    ASSERT_EQ(stack->Remove(), STATUS_SUCCESS);
    EXPECT_EQ(g_calls.removes, 1);
    // Exactly one free, made by the bag, as Remove only counts.
    EXPECT_EQ(g_calls.freed, 1);
    EXPECT_EQ(ksim::SimIoManager::LiveDeviceObjects(), 1u); // the PDO
}

TEST_F(KsDeviceTest, FilterGetsTheDeviceContextAndClosesCleanly) {
    ASSERT_EQ(stack->AddDevice(driver), STATUS_SUCCESS);
    ASSERT_EQ(stack->Start(), STATUS_SUCCESS);
    ksim::SimAudioClient audio(*stack);
    NTSTATUS status;
    // The factory was created as "Test"; opening "test" works because the name is compared without
    // regard to case.
    auto filter = audio.OpenFilter(u"test", &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    // A new filter starts out with the context of its device, already in place when FilterCreate
    // runs.
    EXPECT_EQ(g_calls.filterContext, ksim::SimKs::Device(*stack)->Context);
    EXPECT_EQ(audio.Factories()[0].openFilters, 1u);
    EXPECT_EQ(filter->Close(), STATUS_SUCCESS);
    EXPECT_EQ(g_calls.filterCloses, 1);
    EXPECT_EQ(audio.Factories()[0].openFilters, 0u);

    // No factory has this name, so the open fails before FilterCreate is reached.
    EXPECT_EQ(audio.OpenFilter(u"Other", &status), nullptr);
    EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(KsDeviceTest, FailedStartLeavesTheDeviceNotStarted) {
    ASSERT_EQ(stack->AddDevice(driver), STATUS_SUCCESS);
    // Set after AddDevice, and only Start reads it.
    g_calls.startStatus = STATUS_DEVICE_NOT_READY;
    EXPECT_EQ(stack->Start(), STATUS_DEVICE_NOT_READY);
    EXPECT_FALSE(ksim::SimKs::Device(*stack)->Started);
}

TEST_F(KsDeviceTest, SurpriseRemovalReachesTheMinidriverBeforeRemove) {
    ASSERT_EQ(stack->AddDevice(driver), STATUS_SUCCESS);
    ASSERT_EQ(stack->Start(), STATUS_SUCCESS);
    stack->SurpriseRemove();
    EXPECT_EQ(g_calls.surprises, 1);
    // Surprise removal is only a notice; the device remains until the Remove below.
    EXPECT_EQ(g_calls.removes, 0);
    stack->Remove();
    EXPECT_EQ(g_calls.removes, 1);
}

TEST_F(KsDeviceTest, BagAndFactoryNeedTheDeviceMutex) {
    g_calls.lockBag = false;
    g_calls.lockFactory = false;
    ksim::SimVerifierCapture capture({ksim::SimCheck::ObjectMutexNotHeld});
    ASSERT_EQ(stack->AddDevice(driver), STATUS_SUCCESS);
    ASSERT_EQ(stack->Start(), STATUS_SUCCESS);
    // One report for the bag in Add and one for the factory in Start. Both calls still succeed, so
    // the verifier reports without refusing them.
    EXPECT_EQ(capture.Count(ksim::SimCheck::ObjectMutexNotHeld), 2u);
}

} // namespace
