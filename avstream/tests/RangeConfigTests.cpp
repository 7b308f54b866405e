// Patching of the audio ranges per product id, on each device's own copy of the tables.
#include <gtest/gtest.h>

#include <array>

#include "descriptors/Descriptors.h"
#include "descriptors/ProductTable.h"

namespace {

struct RangeCase {
    ULONG productId;
    std::array<ULONG, 4> capture;
    std::array<ULONG, 4> render;
    ULONG maximumRate;
    NTSTATUS status;
    bool midi;
};

const RangeCase kCases[] = {
    {0x0000, {0, 0, 0, 0}, {0, 0, 0, 0}, 96000, STATUS_SUCCESS, false},
    {0xA359, {20, 20, 2, 2}, {2, 2, 2, 2}, 96000, STATUS_SUCCESS, false},
    {0xA36D, {2, 2, 2, 2}, {2, 2, 2, 2}, 96000, STATUS_SUCCESS, true},
    {0xA467, {2, 2, 2, 2}, {2, 2, 2, 2}, 48000, STATUS_SUCCESS, false},
    {0xA361, {2, 2, 2, 2}, {2, 2, 2, 2}, 48000, STATUS_SUCCESS, false},
    {0x9646, {8, 8, 2, 2}, {8, 8, 2, 2}, 96000, STATUS_SUCCESS, true},
    {0x964E, {4, 4, 2, 2}, {4, 4, 2, 2}, 96000, STATUS_SUCCESS, false},
    {0x9647, {4, 4, 2, 2}, {4, 4, 2, 2}, 96000, STATUS_SUCCESS, true},
    {0x9541, {0, 0, 0, 0}, {0, 0, 0, 0}, 96000, STATUS_UNSUCCESSFUL, false},
    {0xA367, {0, 0, 0, 0}, {0, 0, 0, 0}, 96000, STATUS_UNSUCCESSFUL, false},
};

class RangeConfig : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeConfig, ChannelsRateStatusAndMidiFollowTheProductId) {
    const RangeCase& c = GetParam();
    KxAvstreamDescriptorSet set;
    KxInitDescriptorSet(&set);
    EXPECT_EQ(ConfigureDataRangesForPid(c.productId, &set), c.status);
    for (ULONG i = 0; i < kAudioRangeCount; ++i) {
        EXPECT_EQ(set.captureRanges[i].MaximumChannels, c.capture[i]) << "capture range " << i;
        EXPECT_EQ(set.renderRanges[i].MaximumChannels, c.render[i]) << "render range " << i;
        EXPECT_EQ(set.captureRanges[i].MaximumSampleFrequency, c.maximumRate);
        EXPECT_EQ(set.renderRanges[i].MaximumSampleFrequency, c.maximumRate);
        // The pins hand kernel streaming exactly these ranges.
        EXPECT_EQ(set.captureFilter.PinDescriptors[0].PinDescriptor.DataRanges[i],
                  &set.captureRanges[i].DataRange);
        EXPECT_EQ(set.renderFilter.PinDescriptors[0].PinDescriptor.DataRanges[i],
                  &set.renderRanges[i].DataRange);
    }
    EXPECT_EQ(KxIsMidiCapable(c.productId), c.midi);
}

INSTANTIATE_TEST_SUITE_P(ProductIds, RangeConfig, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             char name[16];
                             snprintf(name, sizeof(name), "Pid%04X",
                                      static_cast<unsigned>(info.param.productId));
                             return std::string(name);
                         });

TEST(RangeConfigCopies, TwoDevicesOfDifferentGroupsKeepTheirOwnRanges) {
    KxAvstreamDescriptorSet first, second;
    KxInitDescriptorSet(&first);
    KxInitDescriptorSet(&second);
    ConfigureDataRangesForPid(0xA359, &first);
    ConfigureDataRangesForPid(0xA467, &second);
    EXPECT_EQ(first.captureRanges[0].MaximumChannels, 20u);
    EXPECT_EQ(first.captureRanges[0].MaximumSampleFrequency, 96000u);
    EXPECT_EQ(second.captureRanges[0].MaximumChannels, 2u);
    EXPECT_EQ(second.captureRanges[0].MaximumSampleFrequency, 48000u);
    // The driver's own tables stay as built.
    auto* shared = reinterpret_cast<const KSDATARANGE_AUDIO*>(
        KxAudioCaptureFilterDescriptor.PinDescriptors[0].PinDescriptor.DataRanges[0]);
    EXPECT_EQ(shared->MaximumChannels, 0u);
    EXPECT_EQ(shared->MaximumSampleFrequency, 96000u);
}

TEST(RangeConfigCopies, NoSetIsRefused) {
    EXPECT_EQ(ConfigureDataRangesForPid(0xA359, nullptr), STATUS_INVALID_PARAMETER);
}

} // namespace
