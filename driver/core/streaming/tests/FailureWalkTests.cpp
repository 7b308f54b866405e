// Fault injection at every allocation and framework creation of device add, prepare
// hardware, start and stream start: each ends in a clean failure with nothing leaked.
#include "ksim/Faults.h"
#include "streaming/tests/support/StreamingFixture.h"

namespace {

using simm::DeviceGroup;

class FailureWalk : public StreamingTest, public ::testing::WithParamInterface<DeviceGroup> {
  protected:
    // Everything up to a running stream; false at the first failure.
    bool Everything() {
        if (!Start(GetParam()))
            return false;
        if (!NT_SUCCESS(Model()->BeginStreaming()))
            return false;
        RunMs(10);
        return Model()->Snapshot().quanta > 0;
    }
};

TEST_P(FailureWalk, EveryFailurePointEndsCleanly) {
    uint64_t sites;
    {
        ksim::SimFaults::Reset();
        ASSERT_TRUE(Everything());
        sites = ksim::SimFaults::Calls();
        ksim::SimFaults::Reset();
        // Running and stopping a stream allocates nothing.
        RunMs(20);
        EXPECT_EQ(Model()->StopStream(false), 0);
        EXPECT_EQ(ksim::SimFaults::Calls(), 0u);
        Remove();
        machine->UnloadDriver();
        machine.reset();
    }
    ASSERT_GT(sites, 20u);
    for (uint64_t i = 0; i < sites; ++i) {
        SCOPED_TRACE("failure point " + std::to_string(i));
        machine.reset();
        ksim::SimFaults::Reset();
        ksim::SimFaults::FailNth(i);
        const bool ran = Everything();
        EXPECT_EQ(ksim::SimFaults::Injected(), 1u);
        ksim::SimFaults::Reset();
        if (ran) {
            EXPECT_EQ(Model()->EndStreaming(), STATUS_SUCCESS);
        }
        Remove();
        if (machine->DriverLoaded())
            machine->UnloadDriver(); // leaks fail the test
    }
}

INSTANTIATE_TEST_SUITE_P(Groups, FailureWalk,
                         ::testing::Values(DeviceGroup::A361, DeviceGroup::G964E, DeviceGroup::A368));

} // namespace
