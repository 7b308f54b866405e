// The descriptor tables as kernel streaming receives them.
#include <gtest/gtest.h>

#include "descriptors/Descriptors.h"

namespace {

struct FilterCase {
    const char* name;
    const KSFILTER_DESCRIPTOR* filter;
    ULONG categories;
    ULONG nodes;
    ULONG connections;
    bool automation;
};

const FilterCase kFilters[] = {
    {"AudioCapture", &KxAudioCaptureFilterDescriptor, 2, 3, 4, true},
    {"AudioRender", &KxAudioRenderFilterDescriptor, 2, 3, 4, true},
    {"MidiCapture", &KxMidiCaptureFilterDescriptor, 1, 0, 1, false},
    {"MidiRender", &KxMidiRenderFilterDescriptor, 1, 0, 1, false},
};

class FilterTables : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTables, HeaderCountsAndSizes) {
    const FilterCase& c = GetParam();
    const KSFILTER_DESCRIPTOR& f = *c.filter;
    EXPECT_EQ(f.Version, KSFILTER_DESCRIPTOR_VERSION);
    EXPECT_EQ(f.Flags, 0u);
    EXPECT_TRUE(IsEqualGUID(*f.ReferenceGuid, KSNAME_Filter));
    EXPECT_EQ(f.PinDescriptorSize, 136u);
    EXPECT_EQ(f.NodeDescriptorSize, 24u);
    EXPECT_EQ(f.PinDescriptorsCount, 2u);
    EXPECT_EQ(f.CategoriesCount, c.categories);
    EXPECT_TRUE(IsEqualGUID(f.Categories[0], KSCATEGORY_AUDIO));
    EXPECT_EQ(f.NodeDescriptorsCount, c.nodes);
    EXPECT_EQ(f.ConnectionsCount, c.connections);
    EXPECT_EQ(f.ComponentId, nullptr);
    EXPECT_EQ(f.AutomationTable != nullptr, c.automation);
    ASSERT_NE(f.Dispatch, nullptr);
    EXPECT_NE(f.Dispatch->Create, nullptr);
    EXPECT_NE(f.Dispatch->Close, nullptr);
    EXPECT_EQ(f.Dispatch->Process, nullptr);
    // The streaming pin is a sink of one necessary instance; the bridge pin has none.
    const KSPIN_DESCRIPTOR_EX& stream = f.PinDescriptors[0];
    const KSPIN_DESCRIPTOR_EX& bridge = f.PinDescriptors[1];
    EXPECT_EQ(stream.PinDescriptor.Communication, KSPIN_COMMUNICATION_SINK);
    EXPECT_EQ(stream.InstancesPossible, 1u);
    EXPECT_EQ(stream.InstancesNecessary, 1u);
    EXPECT_NE(stream.AllocatorFraming, nullptr);
    EXPECT_EQ(bridge.PinDescriptor.Communication, KSPIN_COMMUNICATION_BRIDGE);
    EXPECT_EQ(bridge.InstancesPossible, 0u);
    EXPECT_EQ(bridge.Dispatch, nullptr);
    EXPECT_EQ(bridge.PinDescriptor.DataRangesCount, 1u);
    EXPECT_NE(stream.PinDescriptor.DataFlow, bridge.PinDescriptor.DataFlow);
}

INSTANTIATE_TEST_SUITE_P(Filters, FilterTables, ::testing::ValuesIn(kFilters),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DescriptorTables, AudioPinsAndRanges) {
    const KSPIN_DESCRIPTOR_EX& capture = KxAudioCaptureFilterDescriptor.PinDescriptors[0];
    EXPECT_EQ(capture.PinDescriptor.DataFlow, KSPIN_DATAFLOW_OUT);
    EXPECT_EQ(capture.Flags, KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_USE_STANDARD_TRANSPORT);
    EXPECT_NE(capture.IntersectHandler, nullptr);
    const KSPIN_DESCRIPTOR_EX& render = KxAudioRenderFilterDescriptor.PinDescriptors[0];
    EXPECT_EQ(render.PinDescriptor.DataFlow, KSPIN_DATAFLOW_IN);
    EXPECT_EQ(render.Flags, 0x00400000u | 0x00040000u | 0x20u | 0x8u | 0x4u | 0x1u);
    EXPECT_NE(render.Dispatch->Reset, nullptr);
    EXPECT_NE(render.Dispatch->Disconnect, nullptr);
    EXPECT_EQ(capture.Dispatch->Reset, nullptr);
    ASSERT_EQ(capture.PinDescriptor.DataRangesCount, 4u);
    const GUID* specifiers[] = {&KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, &KSDATAFORMAT_SPECIFIER_DSOUND,
                                &KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, &KSDATAFORMAT_SPECIFIER_DSOUND};
    for (ULONG i = 0; i < 4; ++i) {
        auto* r = reinterpret_cast<const KSDATARANGE_AUDIO*>(capture.PinDescriptor.DataRanges[i]);
        EXPECT_EQ(r->DataRange.FormatSize, 88u);
        EXPECT_TRUE(IsEqualGUID(r->DataRange.MajorFormat, KSDATAFORMAT_TYPE_AUDIO));
        EXPECT_TRUE(IsEqualGUID(r->DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_PCM));
        EXPECT_TRUE(IsEqualGUID(r->DataRange.Specifier, *specifiers[i]));
        EXPECT_EQ(r->MinimumBitsPerSample, 16u);
        EXPECT_EQ(r->MaximumBitsPerSample, 24u);
        EXPECT_EQ(r->MinimumSampleFrequency, 44100u);
        EXPECT_EQ(r->MaximumSampleFrequency, 96000u);
    }
    const KS_FRAMING_ITEM& framing = capture.AllocatorFraming->FramingItem[0];
    EXPECT_EQ(framing.Frames, 2u);
    EXPECT_EQ(framing.FramingRange.Range.MinFrameSize, 8192u);
    EXPECT_EQ(framing.FramingRange.Range.MaxFrameSize, 8192u);
    EXPECT_EQ(framing.PhysicalRange.MaxFrameSize, 0xFFFFFFFFu);
    EXPECT_TRUE(IsEqualGUID(framing.MemoryType, KSMEMORY_TYPE_KERNEL_NONPAGED));
}

TEST(DescriptorTables, MidiRangesAndFramings) {
    const KSPIN_DESCRIPTOR_EX& capture = KxMidiCaptureFilterDescriptor.PinDescriptors[0];
    auto* music = reinterpret_cast<const KSDATARANGE_MUSIC*>(capture.PinDescriptor.DataRanges[0]);
    EXPECT_EQ(music->DataRange.FormatSize, 96u);
    EXPECT_TRUE(IsEqualGUID(music->Technology, KSMUSIC_TECHNOLOGY_PORT));
    EXPECT_EQ(music->ChannelMask, 0xFFFFu);
    EXPECT_EQ(capture.AllocatorFraming->FramingItem[0].Frames, 128u);
    EXPECT_EQ(capture.AllocatorFraming->FramingItem[0].FramingRange.Range.MaxFrameSize, 4096u);
    const KSPIN_DESCRIPTOR_EX& render = KxMidiRenderFilterDescriptor.PinDescriptors[0];
    EXPECT_EQ(render.Flags, static_cast<ULONG>(KSPIN_FLAG_RENDERER));
    EXPECT_EQ(render.AllocatorFraming->FramingItem[0].Frames, 8u);
    EXPECT_EQ(render.AllocatorFraming->FramingItem[0].FramingRange.Range.MinFrameSize, 1u);
    const KSDATARANGE* bus = KxMidiRenderFilterDescriptor.PinDescriptors[1].PinDescriptor.DataRanges[0];
    EXPECT_EQ(bus->FormatSize, 64u);
    EXPECT_TRUE(IsEqualGUID(bus->SubFormat, KSDATAFORMAT_SUBTYPE_MIDI_BUS));
    EXPECT_EQ(KxMidiRenderFilterDescriptor.PinDescriptors[1].PinDescriptor.Name, nullptr);
}

TEST(DescriptorTables, TopologyAndNodeAutomation) {
    const KSFILTER_DESCRIPTOR& capture = KxAudioCaptureFilterDescriptor;
    EXPECT_TRUE(IsEqualGUID(*capture.NodeDescriptors[0].Type, KSNODETYPE_ADC));
    EXPECT_TRUE(IsEqualGUID(*capture.NodeDescriptors[1].Type, KSNODETYPE_MUTE));
    EXPECT_TRUE(IsEqualGUID(*capture.NodeDescriptors[2].Type, KSNODETYPE_VOLUME));
    EXPECT_TRUE(IsEqualGUID(*KxAudioRenderFilterDescriptor.NodeDescriptors[0].Type, KSNODETYPE_DAC));
    const KSTOPOLOGY_CONNECTION& first = capture.Connections[0];
    EXPECT_EQ(first.FromNode, KSFILTER_NODE);
    EXPECT_EQ(first.FromNodePin, 1u);
    const KSTOPOLOGY_CONNECTION& last = KxAudioRenderFilterDescriptor.Connections[3];
    EXPECT_EQ(last.ToNode, KSFILTER_NODE);
    EXPECT_EQ(last.ToNodePin, 1u);
    const KSPROPERTY_ITEM& mute = capture.NodeDescriptors[1].AutomationTable->PropertySets[0].PropertyItem[0];
    EXPECT_EQ(mute.PropertyId, static_cast<ULONG>(KSPROPERTY_AUDIO_MUTE));
    EXPECT_EQ(mute.MinProperty, 40u);
    EXPECT_EQ(mute.MinData, 4u);
    EXPECT_EQ(mute.SupportHandler, nullptr);
    EXPECT_NE(KxAudioRenderFilterDescriptor.NodeDescriptors[1].AutomationTable->PropertySets[0]
                  .PropertyItem[0].SupportHandler,
              nullptr);
    const KSPROPERTY_ITEM& instances = capture.AutomationTable->PropertySets[0].PropertyItem[0];
    EXPECT_EQ(instances.PropertyId, static_cast<ULONG>(KSPROPERTY_PIN_GLOBALCINSTANCES));
    EXPECT_EQ(instances.MinProperty, 32u);
    EXPECT_EQ(instances.MinData, 8u);
    EXPECT_EQ(instances.SetPropertyHandler, nullptr);
    const KSAUTOMATION_TABLE* renderPin = KxAudioRenderFilterDescriptor.PinDescriptors[0].AutomationTable;
    EXPECT_EQ(renderPin->PropertySets[0].PropertiesCount, 2u);
    EXPECT_EQ(renderPin->PropertySets[0].PropertyItem[0].MinProperty, 24u);
    EXPECT_EQ(renderPin->PropertySets[0].PropertyItem[0].MinData, 16u);
}

TEST(DescriptorTables, DeviceDescriptor) {
    EXPECT_EQ(KxDeviceDescriptor.FilterDescriptorsCount, 0u);
    EXPECT_EQ(KxDeviceDescriptor.Version, 0u);
    const KSDEVICE_DISPATCH* d = KxDeviceDescriptor.Dispatch;
    EXPECT_NE(d->Add, nullptr);
    EXPECT_NE(d->Start, nullptr);
    EXPECT_NE(d->Stop, nullptr);
    EXPECT_NE(d->SurpriseRemoval, nullptr);
    EXPECT_NE(d->QueryPower, nullptr);
    EXPECT_NE(d->SetPower, nullptr);
    EXPECT_EQ(d->PostStart, nullptr);
    EXPECT_EQ(d->QueryStop, nullptr);
    EXPECT_EQ(d->QueryCapabilities, nullptr);
}

} // namespace
