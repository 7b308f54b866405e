// Every group's virtual device streams with the test model at every packets per quantum:
// the schedule, the pairs in flight, the data both ways, the stop's drain and a restart.
#include <tuple>

#include "streaming/tests/support/StreamingFixture.h"

namespace {

using simm::DeviceGroup;

// A run lasts kQuanta * ppq simulated milliseconds: 1200 ms at ppq 1, 7200 ms at ppq 6.
constexpr ULONG kQuanta = 1200;

class StreamOnEveryGroup
    : public StreamingTest,
      public ::testing::WithParamInterface<std::tuple<DeviceGroup, LONG>> {};

TEST_P(StreamOnEveryGroup, StreamsStopsAndRestarts) {
    const auto [group, ppq] = GetParam();
    ASSERT_TRUE(Start(group));
    StreamTestModel* model = Model();
    model->SetPacketsPerQuantum(ppq);
    // Read right before the start, with no simulated time passing in between, so the first
    // quantum's start frame can be checked exactly.
    const ULONG startFrame = ksim::SimHostController::CurrentFrame();
    ASSERT_EQ(model->BeginStreaming(), STATUS_SUCCESS);
    const ULONG pairs = model->GetTransfersInFlight();
    // A pair is one IN and one OUT transfer, hence the factor of two.
    EXPECT_EQ(static_cast<ULONG>(model->TransfersInFlight()), 2 * pairs);

    RunMs(static_cast<int64_t>(kQuanta) * ppq);
    // Between two frames every pair is back in flight.
    EXPECT_EQ(Host().InFlight(), 2 * pairs);
    EXPECT_EQ(static_cast<ULONG>(model->TransfersInFlight()), 2 * pairs);
    StreamTestModel::Record r = model->Snapshot();
    // The last quanta may still be in flight when the run ends, so the count may fall short by up
    // to one set of pairs.
    ASSERT_GE(r.quanta, kQuanta - pairs);
    EXPECT_EQ(r.errorQuanta, 0u);
    EXPECT_EQ(r.misalignedPackets, 0u);
    ASSERT_FALSE(r.startFrames.empty());
    EXPECT_EQ(r.startFrames[0], startFrame + kScheduleLead);
    // Start frames must step by exactly ppq: at ppq 3, a quantum at frame 100 is followed by 103
    // and 106. A skipped or repeated quantum breaks the step.
    for (size_t i = 1; i < r.startFrames.size(); ++i)
        ASSERT_EQ(r.startFrames[i], r.startFrames[i - 1] + static_cast<ULONG>(ppq)) << "quantum " << i;
    // Sampled inside ProcessTransfer, where a completed pair may not be resubmitted yet, so only
    // the upper bound is fixed.
    for (ULONG inFlight : r.inFlight)
        ASSERT_LE(inFlight, 2 * pairs);
    size_t frames = 0;
    EXPECT_EQ(CounterBreaks(r.captured, model->Layout().bitDepth, &frames), 0u);
    // The floor is 40 frames per ms against the 48 of a default packet schedule. At ppq 1 that
    // asks for 48000 of about 57600, which leaves room for the schedule lead, the quanta still in
    // flight and skipped silent frames.
    EXPECT_GE(frames, size_t(kQuanta) * ppq * 40);

    EXPECT_EQ(model->EndStreaming(), STATUS_SUCCESS);
    EXPECT_EQ(model->TransfersInFlight(), 0);
    EXPECT_EQ(Host().InFlight(), 0u);
    // Read after EndStreaming has drained the transfers, so the sink's totals cover the whole
    // stream.
    simm::SinkStats sink = Usb().Sink();
    EXPECT_EQ(sink.gaps, 0u);
    EXPECT_EQ(sink.repeats, 0u);
    EXPECT_EQ(sink.misaligned, 0u);
    EXPECT_EQ(sink.oversized, 0u);
    EXPECT_EQ(CounterBreaks(Usb().Rendered(), Usb().Layout().outFormat.bitDepth), 0u);
    const DeviceStatistics stats = model->Statistics();
    EXPECT_EQ(stats.lateInterrupts, 0u);
    EXPECT_EQ(stats.veryLateInterrupts, 0u);

    // A restart streams again from a fresh schedule.
    model->ClearRecord();
    const ULONG restartFrame = ksim::SimHostController::CurrentFrame();
    ASSERT_EQ(model->BeginStreaming(), STATUS_SUCCESS);
    RunMs(50 * ppq);
    r = model->Snapshot();
    // The same allowance as above: quanta still in flight are not in the record yet.
    EXPECT_GE(r.quanta, 50u - pairs);
    ASSERT_FALSE(r.startFrames.empty());
    EXPECT_EQ(r.startFrames[0], restartFrame + kScheduleLead);
    EXPECT_EQ(CounterBreaks(r.captured, model->Layout().bitDepth), 0u);
    EXPECT_EQ(model->EndStreaming(), STATUS_SUCCESS);
    EXPECT_EQ(Host().InFlight(), 0u);
    // One break where the second stream starts, none inside either.
    EXPECT_LE(CounterBreaks(Usb().Rendered(), Usb().Layout().outFormat.bitDepth), 1u);
}

std::string Name(const ::testing::TestParamInfo<std::tuple<DeviceGroup, LONG>>& info) {
    // Indexed by the numeric value of DeviceGroup, so the order here must follow the enumerators.
    // Value 0 at ppq 3 gives "A361_ppq3".
    static const char* const groups[] = {"A361", "G964E", "G9656", "G9646", "G9647", "A368", "C581"};
    return std::string(groups[static_cast<int>(std::get<0>(info.param))]) + "_ppq" +
           std::to_string(std::get<1>(info.param));
}

// Seven groups times six values of ppq make 42 tests.
INSTANTIATE_TEST_SUITE_P(Groups, StreamOnEveryGroup,
                         ::testing::Combine(::testing::Values(DeviceGroup::A361, DeviceGroup::G964E,
                                                              DeviceGroup::G9656, DeviceGroup::G9646,
                                                              DeviceGroup::G9647, DeviceGroup::A368,
                                                              DeviceGroup::C581),
                                            ::testing::Values(1, 2, 3, 4, 5, 6)),
                         Name);

} // namespace
