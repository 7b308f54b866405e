// Every allocation and creation of add and start failing in turn: a clean failure or a
// partial start, and nothing left behind.
#include "ksim/Faults.h"
#include "support/AvStreamFixture.h"

namespace {

size_t DriverBlocks(size_t since) {
    size_t n = 0;
    for (const auto& block : ksim::SimPool::LiveBlocks(since))
        n += block.tag == kKxPoolTag;
    return n;
}

TEST_F(AvStreamTest, EachFailureOfAddAndStartFailsCleanly) {
    std::vector<std::string> sites;
    for (uint64_t n = 0;; ++n) {
        const size_t baseline = ksim::SimPool::AllocationCount();
        auto stack = std::make_unique<ksim::SimDeviceStack>();
        auto lower = simm::LowerDeviceDouble::Attach(stack->Pdo());
        lower->SetProductId(0x9646);
        ksim::SimFaults::Reset();
        ksim::SimFaults::FailNth(n);
        NTSTATUS added = stack->AddDevice(avstream);
        NTSTATUS started = NT_SUCCESS(added) ? stack->Start() : added;
        const uint64_t injected = ksim::SimFaults::Injected();
        if (injected && ksim::SimFaults::Sites().size() > n)
            sites.push_back(ksim::SimFaults::Sites()[n]);
        ksim::SimFaults::Reset();
        PKSDEVICE device = ksim::SimKs::Device(*stack);
        if (!NT_SUCCESS(added)) {
            EXPECT_EQ(device, nullptr) << n;
            EXPECT_EQ(KxDeviceCount(), 0u) << n;
        } else if (NT_SUCCESS(started)) {
            EXPECT_TRUE(device->Started) << n;
            EXPECT_FALSE(ksim::SimKs::Factories(*stack).empty()) << n;
        }
        stack->Remove();
        lower.reset();
        stack.reset();
        EXPECT_EQ(KxDeviceCount(), 0u) << n;
        EXPECT_EQ(ksim::SimIoManager::LiveIrps(), 0u) << n;
        EXPECT_EQ(DriverBlocks(baseline), 0u) << "allocation " << n << " left blocks";
        if (!injected)
            break;
    }
    // The walk reached the driver's own allocation, the bag, the requests and the factories.
    auto has = [&](const char* site) {
        return std::find(sites.begin(), sites.end(), site) != sites.end();
    };
    EXPECT_TRUE(has("ExAllocatePool2"));
    EXPECT_TRUE(has("KsAddItemToObjectBag"));
    EXPECT_TRUE(has("IoBuildDeviceIoControlRequest"));
    EXPECT_TRUE(has("KsCreateFilterFactory"));
    EXPECT_TRUE(has("IoCreateDevice"));
}

TEST_F(AvStreamTest, StartWithAFailedEarlierFactoryReportsTheLastOne) {
    simm::AvStreamStack* s = OnDouble(0x9646);
    ksim::SimFaults::FailNth(0, "KsCreateFilterFactory");
    EXPECT_EQ(s->Start(), STATUS_SUCCESS);
    ksim::SimFaults::Reset();
    EXPECT_EQ(FactoryNames(*s), (std::vector<std::u16string>{u"AudioRender", u"MidiCapture", u"MidiRender"}));
}

TEST(AvStreamEntry, KernelStreamingFailureFailsTheEntry) {
    ksim::SimClockScope clock;
    ksim::SimWdmDriver driver;
    ksim::SimFaults::FailMatching("KsInitializeDriver");
    EXPECT_EQ(driver.Load(AvStreamDriverEntry, u"Kavrin", kKxPoolTag), STATUS_INSUFFICIENT_RESOURCES);
    ksim::SimFaults::Reset();
    EXPECT_FALSE(driver.IsLoaded());
}

TEST(AvStreamEntry, EntryKeepsTheOsVersion) {
    ksim::SimClockScope clock;
    ksim::SimIoManager::SetOsVersion(6, 1, 7601);
    ksim::SimWdmDriver driver;
    ASSERT_EQ(driver.Load(AvStreamDriverEntry, u"Kavrin", kKxPoolTag), STATUS_SUCCESS);
    EXPECT_EQ(KxOsMajorVersion(), 6u);
    driver.Unload();
    ksim::SimIoManager::SetOsVersion(10, 0, 19045);
}

} // namespace
