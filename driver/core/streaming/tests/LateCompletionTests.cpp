// Late completions injected by the host controller count as late and very late by the
// quantum's measured interval; a stream whose every transfer comes back late re-anchors its
// schedule ahead of the bus instead of failing.
#include "streaming/tests/support/StreamingFixture.h"

namespace {

using simm::DeviceGroup;

struct LateCase {
    const char* name;
    int64_t delayMs;
    ULONG late;
    ULONG veryLate;
};

// Eight pairs of one frame each: a pair delayed by D ms is processed D ms late, and the D
// pairs that came back meanwhile follow it at once (an interval of 0, late as well).
const LateCase kLateCases[] = {
    {"IntervalOfTwoQuantaIsLateNotVeryLate", 1, 2, 0},
    {"IntervalOfThreeQuantaIsLateNotVeryLate", 2, 3, 0},
    {"IntervalBeyondThreeQuantaIsVeryLate", 3, 4, 1},
};

class LateCompletions : public StreamingTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateCompletions, CountByTheMeasuredInterval) {
    const LateCase& c = GetParam();
    ASSERT_TRUE(Start(DeviceGroup::A368));
    StreamTestModel* model = Model();
    model->SetPacketsPerQuantum(1);
    model->SetPairs(8);
    // One IN transfer, well after the first quantum, comes back late.
    Host().DelayCompletions(2 * 40 + 1, 1, c.delayMs * ksim::kSimTicksPerMs);
    ASSERT_EQ(model->BeginStreaming(), STATUS_SUCCESS);
    RunMs(200);
    const DeviceStatistics stats = model->Statistics();
    EXPECT_EQ(stats.lateInterrupts, c.late);
    EXPECT_EQ(stats.veryLateInterrupts, c.veryLate);
    EXPECT_FLOAT_EQ(stats.measuredMaxIsocInterruptTimeMs, static_cast<float>(1 + c.delayMs));
    StreamTestModel::Record r = model->Snapshot();
    EXPECT_EQ(CounterBreaks(r.captured, 16), 0u);
    EXPECT_EQ(model->EndStreaming(), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Cases, LateCompletions, ::testing::ValuesIn(kLateCases),
                         [](const auto& info) { return std::string(info.param.name); });


} // namespace

namespace {

using FallingBehind = StreamingTest;

TEST_F(FallingBehind, EveryTransferLateReanchorsTheScheduleAndRecovers) {
    ASSERT_TRUE(Start(simm::DeviceGroup::G9646));
    StreamTestModel* model = Model();
    model->SetPacketsPerQuantum(1);
    ASSERT_EQ(model->BeginStreaming(), STATUS_SUCCESS);
    RunMs(20);
    // Every completion arrives 10 ms after its frames: the schedule falls behind the bus.
    Host().DelayEveryCompletion(10 * ksim::kSimTicksPerMs);
    RunMs(300);
    Host().DelayEveryCompletion(0);
    EXPECT_GT(model->Stream().reanchors, 0u);
    RunMs(50); // the transfers sent while it was late come back
    model->ClearRecord();
    RunMs(200);
    StreamTestModel::Record r = model->Snapshot();
    // Back on time: every quantum is processed, no packet is late, frames follow each other.
    EXPECT_GE(r.quanta, 190u);
    EXPECT_EQ(r.badPackets, 0u);
    for (size_t i = 1; i < r.startFrames.size(); ++i)
        ASSERT_EQ(r.startFrames[i], r.startFrames[i - 1] + 1) << "quantum " << i;
    EXPECT_EQ(CounterBreaks(r.captured, 24), 0u);
    EXPECT_EQ(model->EndStreaming(), STATUS_SUCCESS);
    EXPECT_EQ(Host().InFlight(), 0u);
    // Frames only grew: no frame was ever sent twice to the device.
    EXPECT_EQ(Usb().Sink().repeats, 0u);
}

} // namespace
