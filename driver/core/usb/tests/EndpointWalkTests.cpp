// The walk of the configuration descriptor: what it records, and malformed sets that fail
// the start cleanly.
#include "streaming/tests/support/StreamingFixture.h"

namespace {

using simm::DeviceGroup;
using EndpointWalk = StreamingTest;

TEST_F(EndpointWalk, RecordsOnlyTheEndpointsOfTheWantedSetting) {
    ASSERT_TRUE(Start(DeviceGroup::A361));
    StreamTestModel* model = Model();
    // Start walked (3, 1) then (4, 1); walk again from a clean slate.
    const UsbEndpointRecords& e = model->Endpoints();
    ASSERT_NE(e.isochOut, nullptr);
    ASSERT_NE(e.isochIn, nullptr);
    EXPECT_EQ(e.isochOut->bEndpointAddress, 0x01);
    EXPECT_EQ(e.isochIn->bEndpointAddress, 0x82);
    EXPECT_EQ(e.bulkIn, nullptr); // interface 1's bulk pair is not part of either setting
    EXPECT_EQ(model->WalkInterfaceEndpoints(1, 0, 5), STATUS_SUCCESS);
    ASSERT_NE(e.bulkIn, nullptr);
    EXPECT_EQ(e.bulkIn->bEndpointAddress, 0x84);
    EXPECT_EQ(e.bulkOut->bEndpointAddress, 0x03);
    EXPECT_EQ(model->FindInterfaceEndpoints(5, 0), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_TRUE(model->IsInIntervalSupported());
    EXPECT_EQ(model->GetInInterval(), 1);
}

TEST_F(EndpointWalk, AFeedbackEndpointIsReplacedByTheCaptureEndpoint) {
    ASSERT_TRUE(Start(DeviceGroup::G964E));
    const UsbEndpointRecords& e = Model()->Endpoints();
    ASSERT_NE(e.isochIn, nullptr);
    EXPECT_EQ(e.isochIn->bEndpointAddress, 0x83);
    EXPECT_EQ(Model()->GetInInterval(), 4);
}

TEST_F(EndpointWalk, AnUnsupportedHighSpeedIntervalFailsTheStart) {
    simm::DeviceLayout layout = simm::LayoutForGroup(DeviceGroup::G9646);
    layout.in.interval = 2;
    EXPECT_FALSE(Start(std::make_shared<simm::VirtualAudioDevice>(layout)));
    machine->UnloadDriver();
}

TEST_F(EndpointWalk, FullSpeedPassesEveryInterval) {
    simm::DeviceLayout layout = simm::LayoutForGroup(DeviceGroup::C581);
    layout.in.interval = 2;
    ASSERT_TRUE(Start(std::make_shared<simm::VirtualAudioDevice>(layout)));
    EXPECT_TRUE(Model()->IsInIntervalSupported());
    EXPECT_EQ(Model()->GetInInterval(), 2);
}

struct Malformed {
    const char* name;
    void (*spoil)(simm::UsbDescriptorSet&);
};

size_t OffsetOfEndpoint(const simm::UsbDescriptorSet& set, UCHAR address) {
    const auto& c = set.configuration;
    for (size_t o = sizeof(USB_CONFIGURATION_DESCRIPTOR); o + 2 < c.size() && c[o] != 0; o += c[o])
        if (c[o + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && c[o + 2] == address)
            return o;
    return 0;
}

// The descriptor just before the one at `offset`.
size_t OffsetBefore(const simm::UsbDescriptorSet& set, size_t offset) {
    const auto& c = set.configuration;
    size_t previous = 0;
    for (size_t o = sizeof(USB_CONFIGURATION_DESCRIPTOR); o < offset && c[o] != 0; o += c[o])
        previous = o;
    return previous;
}

const Malformed kMalformed[] = {
    {"LengthZeroBeforeTheEndpoint",
     [](simm::UsbDescriptorSet& s) {
         simm::MalformZeroLength(s, OffsetBefore(s, OffsetOfEndpoint(s, 0x82)));
     }},
    {"EndpointShorterThanItsFields",
     [](simm::UsbDescriptorSet& s) { s.configuration[OffsetOfEndpoint(s, 0x82)] = 4; }},
    {"LastDescriptorPastTotalLength", [](simm::UsbDescriptorSet& s) {
         // The capture endpoint is the last thing that counts: cut the set inside it.
         const size_t end = OffsetOfEndpoint(s, 0x82) + 4;
         s.configuration.resize(end);
         s.configuration[2] = static_cast<uint8_t>(end);
         s.configuration[3] = static_cast<uint8_t>(end >> 8);
     }},
};

class MalformedSets : public StreamingTest, public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedSets, FailTheStartCleanly) {
    simm::DeviceLayout layout = simm::LayoutForGroup(DeviceGroup::A361);
    simm::UsbDescriptorSet set = simm::BuildDescriptors(layout);
    GetParam().spoil(set);
    EXPECT_FALSE(Start(std::make_shared<simm::VirtualAudioDevice>(layout, set)));
    machine->UnloadDriver(); // nothing left behind
}

INSTANTIATE_TEST_SUITE_P(Sets, MalformedSets, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
