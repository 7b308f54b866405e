#include <gtest/gtest.h>

#include "parameters/DeviceParameters.h"
#include "parameters/tests/FakeParameterStore.h"

namespace {

struct PacketsCase {
    ULONG stored;
    LONG loaded;
};

class StoredPacketsPerQuantum : public ::testing::TestWithParam<PacketsCase> {};

TEST_P(StoredPacketsPerQuantum, IsClampedToOneToSix) {
    FakeParameterStore store;
    store.values[u"PacketsPerQuantum"] = GetParam().stored;
    DeviceSettings settings;
    EXPECT_EQ(LoadSettings(store, settings), STATUS_SUCCESS);
    EXPECT_EQ(settings.packetsPerQuantum, GetParam().loaded);
    EXPECT_TRUE(store.writes.empty());
}

INSTANTIATE_TEST_SUITE_P(Values, StoredPacketsPerQuantum,
                         ::testing::Values(PacketsCase{9, 6}, PacketsCase{0, 1}, PacketsCase{1, 1},
                                           PacketsCase{6, 6}, PacketsCase{3, 3},
                                           PacketsCase{0xFFFFFFFFu, 1}));

TEST(DeviceParameters, MissingPacketsPerQuantumIsWrittenWithTheCurrentValue) {
    FakeParameterStore store;
    DeviceSettings settings;
    settings.packetsPerQuantum = 4;
    EXPECT_EQ(LoadSettings(store, settings), STATUS_SUCCESS);
    EXPECT_EQ(store.values.at(u"PacketsPerQuantum"), 4u);
    EXPECT_EQ(settings.packetsPerQuantum, 4);
}

TEST(DeviceParameters, FailedWriteBackOfMissingPacketsPerQuantumFailsTheLoad) {
    FakeParameterStore store;
    store.failingWrites.insert(u"PacketsPerQuantum");
    DeviceSettings settings;
    EXPECT_EQ(LoadSettings(store, settings), STATUS_ACCESS_DENIED);
}

TEST(DeviceParameters, DefaultsStayWhenNothingIsStored) {
    FakeParameterStore store;
    DeviceSettings settings;
    LoadSettings(store, settings);
    EXPECT_EQ(settings.debugFlags, 0u);
    EXPECT_EQ(settings.holdOffPeriod, 60000u);
    EXPECT_EQ(settings.holdOffMs, 1u);
    EXPECT_EQ(settings.packetsPerQuantum, 1);
}

struct HoldOffCase {
    ULONG debugFlags;
    ULONG period;
    ULONG ms;
    bool faultInjection;
    ULONG loadedMs;
};

class HoldOffValues : public ::testing::TestWithParam<HoldOffCase> {};

TEST_P(HoldOffValues, AreMadeSafeAtLoad) {
    const HoldOffCase& c = GetParam();
    FakeParameterStore store;
    store.values[u"DebugFlags"] = c.debugFlags;
    store.values[u"holdOffPeriod"] = c.period;
    store.values[u"holdOffMs"] = c.ms;
    DeviceSettings settings;
    LoadSettings(store, settings);
    EXPECT_EQ(settings.FaultInjectionEnabled(), c.faultInjection);
    EXPECT_EQ(settings.holdOffMs, c.loadedMs);
    EXPECT_EQ(settings.debugFlags, c.debugFlags);
}

INSTANTIATE_TEST_SUITE_P(Values, HoldOffValues,
                         ::testing::Values(HoldOffCase{0x10, 0, 1, false, 1},
                                           HoldOffCase{0x10, 60000, 1, true, 1},
                                           HoldOffCase{0x10, 5, 5000, true, 100},
                                           HoldOffCase{0x00, 5, 100, false, 100},
                                           HoldOffCase{0x31, 1, 0xFFFFFFFFu, true, 100}));

TEST(DeviceParameters, SaveWritesEveryValueInOrderAndReportsTheFirstFailure) {
    FakeParameterStore store;
    store.failingWrites.insert(u"LateInterrupts");
    DeviceSettings settings;
    settings.packetsPerQuantum = 2;
    DeviceStatistics statistics;
    statistics.lateInterrupts = 7;
    statistics.veryLateInterrupts = 3;
    statistics.resetRequests = 1;
    statistics.measuredMaxIsocInterruptTimeMs = 2.9f;
    EXPECT_EQ(SaveSettings(store, settings, statistics), STATUS_ACCESS_DENIED);
    const std::vector<std::u16string> order = {u"PacketsPerQuantum", u"LateInterrupts",
                                               u"VeryLateInterrupts", u"ResetRequests",
                                               u"MeasuredMaxIsocInterruptTime"};
    EXPECT_EQ(store.writes, order);
    EXPECT_EQ(store.values.at(u"MeasuredMaxIsocInterruptTime"), 2u);
    EXPECT_EQ(store.values.at(u"VeryLateInterrupts"), 3u);
}

TEST(DeviceParameters, MillisecondsForStoreTruncatesAndGuardsOddValues) {
    EXPECT_EQ(MillisecondsForStore(2.9f), 2u);
    EXPECT_EQ(MillisecondsForStore(-1.0f), 0u);
    EXPECT_EQ(MillisecondsForStore(__builtin_nanf("")), 0u);
    EXPECT_EQ(MillisecondsForStore(1e20f), 0xFFFFFFFFu);
}

TEST(ChannelLevels, LoadReadsLevelsAndMutesWithTwoDigitNames) {
    FakeParameterStore store;
    store.values[u"outChannelMutes05"] = 7;
    store.values[u"outChannelLevels19"] = static_cast<ULONG>(-65536);
    store.values[u"outChannelLevels00"] = 12;
    ChannelLevels levels;
    levels.renderLevel[3] = 99;
    LoadChannelLevels(store, levels);
    EXPECT_EQ(levels.renderMute[5], 1);
    EXPECT_EQ(levels.renderLevel[19], -65536);
    EXPECT_EQ(levels.renderLevel[0], 12);
    EXPECT_EQ(levels.renderLevel[3], 99) << "a missing value keeps its default";
}

TEST(ChannelLevels, SaveWritesLevelsThenMutesAsZeroOrOne) {
    FakeParameterStore store;
    ChannelLevels levels;
    levels.renderMute[5] = 7;
    levels.renderLevel[2] = -5;
    EXPECT_EQ(SaveChannelLevels(store, levels), STATUS_SUCCESS);
    ASSERT_EQ(store.writes.size(), 40u);
    EXPECT_EQ(store.writes.front(), u"outChannelLevels00");
    EXPECT_EQ(store.writes[19], u"outChannelLevels19");
    EXPECT_EQ(store.writes[20], u"outChannelMutes00");
    EXPECT_EQ(store.values.at(u"outChannelMutes05"), 1u);
    EXPECT_EQ(store.values.at(u"outChannelLevels02"), static_cast<ULONG>(-5));
}

TEST(ChannelLevels, SaveReportsAFailedWriteButWritesTheRest) {
    FakeParameterStore store;
    store.failingWrites.insert(u"outChannelLevels07");
    ChannelLevels levels;
    EXPECT_EQ(SaveChannelLevels(store, levels), STATUS_ACCESS_DENIED);
    EXPECT_EQ(store.writes.size(), 40u);
}

// Two devices share one store: each saves only what it changed since it last read or wrote.
TEST(SharedStore, ADeviceNeverPutsBackAValueItDidNotChange) {
    FakeParameterStore store;
    DeviceSettings first;
    DeviceSettings second;
    ASSERT_EQ(LoadSettings(store, first), STATUS_SUCCESS);
    ASSERT_EQ(LoadSettings(store, second), STATUS_SUCCESS);
    const DeviceSettings secondKnown = second;
    first.packetsPerQuantum = 4;
    EXPECT_EQ(SaveSettings(store, first, DeviceStatistics{}), STATUS_SUCCESS);
    store.writes.clear();
    EXPECT_EQ(SaveSettings(store, second, DeviceStatistics{}, &secondKnown), STATUS_SUCCESS);
    EXPECT_EQ(store.values.at(u"PacketsPerQuantum"), 4u);
    EXPECT_EQ(store.writes.front(), u"LateInterrupts") << "the statistics are still written";
    second.packetsPerQuantum = 2;
    EXPECT_EQ(SaveSettings(store, second, DeviceStatistics{}, &secondKnown), STATUS_SUCCESS);
    EXPECT_EQ(store.values.at(u"PacketsPerQuantum"), 2u) << "a change of its own is written";
}

TEST(SharedStore, LevelsAreWrittenOnlyWhereTheyDifferFromWhatTheDeviceKnows) {
    FakeParameterStore store;
    ChannelLevels known;
    known.renderMute[4] = 1;
    ChannelLevels levels = known;
    levels.renderLevel[3] = -7;
    levels.renderMute[4] = 9; // still muted
    levels.renderMute[6] = 1;
    EXPECT_EQ(SaveChannelLevels(store, levels, &known), STATUS_SUCCESS);
    const std::vector<std::u16string> written = {u"outChannelLevels03", u"outChannelMutes06"};
    EXPECT_EQ(store.writes, written);
}

} // namespace
