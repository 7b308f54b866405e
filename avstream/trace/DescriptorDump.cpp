#include "trace/DescriptorDump.h"

#include "trace/TraceNames.h"

namespace {

constexpr ULONG kLevel = TRACE_LEVEL_VERBOSE;

#define DUMP(...) KplatTraceWrite(kLevel, "DescriptorDump", __VA_ARGS__)

const char* Present(const void* p) { return p ? "yes" : "no"; }

void DumpGuid(const char* indent, const char* label, const GUID* guid) {
    if (!guid) {
        DUMP("%s%s: none", indent, label);
        return;
    }
    KxGuidText text;
    DUMP("%s%s: %s", indent, label, KxGuidName(*guid, &text));
}

void DumpAutomation(const char* indent, const KSAUTOMATION_TABLE* table) {
    if (!table) {
        DUMP("%sautomation: none", indent);
        return;
    }
    DUMP("%sautomation: %u property sets, %u method sets, %u event sets", indent,
         table->PropertySetsCount, table->MethodSetsCount, table->EventSetsCount);
    for (ULONG s = 0; s < table->PropertySetsCount; ++s) {
        const KSPROPERTY_SET& set = table->PropertySets[s];
        DumpGuid(indent, "  property set", set.Set);
        for (ULONG i = 0; i < set.PropertiesCount; ++i) {
            const KSPROPERTY_ITEM& item = set.PropertyItem[i];
            DUMP("%s    id %u get %s set %s min property %u min data %u values %s relations %u "
                 "support %s",
                 indent, item.PropertyId, Present(reinterpret_cast<const void*>(item.GetPropertyHandler)),
                 Present(reinterpret_cast<const void*>(item.SetPropertyHandler)), item.MinProperty,
                 item.MinData, Present(item.Values), item.RelationsCount,
                 Present(reinterpret_cast<const void*>(item.SupportHandler)));
        }
    }
}

void DumpRange(const KSDATARANGE* range) {
    DUMP("      range: size %u", range->FormatSize);
    DumpGuid("        ", "major", &range->MajorFormat);
    DumpGuid("        ", "sub", &range->SubFormat);
    DumpGuid("        ", "specifier", &range->Specifier);
    if (IsEqualGUID(range->MajorFormat, KSDATAFORMAT_TYPE_AUDIO) &&
        range->FormatSize >= sizeof(KSDATARANGE_AUDIO)) {
        auto* audio = reinterpret_cast<const KSDATARANGE_AUDIO*>(range);
        DUMP("        channels %u bits %u-%u rate %u-%u", audio->MaximumChannels,
             audio->MinimumBitsPerSample, audio->MaximumBitsPerSample,
             audio->MinimumSampleFrequency, audio->MaximumSampleFrequency);
    } else if (IsEqualGUID(range->MajorFormat, KSDATAFORMAT_TYPE_MUSIC) &&
               range->FormatSize >= sizeof(KSDATARANGE_MUSIC)) {
        auto* music = reinterpret_cast<const KSDATARANGE_MUSIC*>(range);
        DumpGuid("        ", "technology", &music->Technology);
        DUMP("        channels %u notes %u mask 0x%x", music->Channels, music->Notes,
             music->ChannelMask);
    }
}

void DumpPin(ULONG index, const KSPIN_DESCRIPTOR_EX& pin) {
    const KSPIN_DESCRIPTOR& d = pin.PinDescriptor;
    DUMP("  pin %u: dispatch %s flow %d communication %d instances %u/%u flags 0x%x framing %s "
         "intersect %s",
         index, Present(pin.Dispatch), d.DataFlow, d.Communication, pin.InstancesPossible,
         pin.InstancesNecessary, pin.Flags, Present(pin.AllocatorFraming),
         Present(reinterpret_cast<const void*>(pin.IntersectHandler)));
    if (pin.Dispatch)
        DUMP("    dispatch: create %s close %s process %s reset %s format %s state %s "
             "disconnect %s",
             Present(reinterpret_cast<const void*>(pin.Dispatch->Create)),
             Present(reinterpret_cast<const void*>(pin.Dispatch->Close)),
             Present(reinterpret_cast<const void*>(pin.Dispatch->Process)),
             Present(reinterpret_cast<const void*>(pin.Dispatch->Reset)),
             Present(reinterpret_cast<const void*>(pin.Dispatch->SetDataFormat)),
             Present(reinterpret_cast<const void*>(pin.Dispatch->SetDeviceState)),
             Present(reinterpret_cast<const void*>(pin.Dispatch->Disconnect)));
    DumpAutomation("    ", pin.AutomationTable);
    DUMP("    interfaces %u mediums %u", d.InterfacesCount, d.MediumsCount);
    DumpGuid("    ", "category", d.Category);
    DumpGuid("    ", "name", d.Name);
    for (ULONG r = 0; r < d.DataRangesCount; ++r)
        DumpRange(d.DataRanges[r]);
    if (pin.AllocatorFraming) {
        const KS_FRAMING_ITEM& item = pin.AllocatorFraming->FramingItem[0];
        DUMP("    framing: %u frames of %u-%u bytes, flags 0x%x", item.Frames,
             item.FramingRange.Range.MinFrameSize, item.FramingRange.Range.MaxFrameSize, item.Flags);
    }
}

} // namespace

void TraceFilterDescriptor(const char* text, const KSFILTER_DESCRIPTOR* f) {
    if (!KplatTraceEnabled(kLevel) || !f)
        return;
    DUMP("%s", text);
    DUMP("filter: version 0x%x flags 0x%x dispatch create %s close %s", f->Version, f->Flags,
         Present(f->Dispatch ? reinterpret_cast<const void*>(f->Dispatch->Create) : nullptr),
         Present(f->Dispatch ? reinterpret_cast<const void*>(f->Dispatch->Close) : nullptr));
    DumpAutomation("  ", f->AutomationTable);
    DumpGuid("  ", "reference", f->ReferenceGuid);
    for (ULONG c = 0; c < f->CategoriesCount; ++c)
        DumpGuid("  ", "category", &f->Categories[c]);
    for (ULONG p = 0; p < f->PinDescriptorsCount; ++p)
        DumpPin(p, f->PinDescriptors[p]);
    for (ULONG n = 0; n < f->NodeDescriptorsCount; ++n) {
        DUMP("  node %u", n);
        DumpGuid("    ", "type", f->NodeDescriptors[n].Type);
        DumpAutomation("    ", f->NodeDescriptors[n].AutomationTable);
    }
    for (ULONG c = 0; c < f->ConnectionsCount; ++c) {
        const KSTOPOLOGY_CONNECTION& k = f->Connections[c];
        DUMP("  connection %d %u -> %d %u", static_cast<int>(k.FromNode), k.FromNodePin,
             static_cast<int>(k.ToNode), k.ToNodePin);
    }
    DUMP("  component id: %s", Present(f->ComponentId));
}

void TraceDeviceDescriptor(const char* text, const KSDEVICE_DESCRIPTOR* d) {
    if (!KplatTraceEnabled(kLevel) || !d)
        return;
    DUMP("%s", text);
    const KSDEVICE_DISPATCH* x = d->Dispatch;
    DUMP("device: version %u, %u filter descriptors", d->Version, d->FilterDescriptorsCount);
    if (x)
        DUMP("  dispatch: add %s start %s stop %s surprise %s query power %s set power %s",
             Present(reinterpret_cast<const void*>(x->Add)),
             Present(reinterpret_cast<const void*>(x->Start)),
             Present(reinterpret_cast<const void*>(x->Stop)),
             Present(reinterpret_cast<const void*>(x->SurpriseRemoval)),
             Present(reinterpret_cast<const void*>(x->QueryPower)),
             Present(reinterpret_cast<const void*>(x->SetPower)));
    for (ULONG i = 0; i < d->FilterDescriptorsCount; ++i)
        TraceFilterDescriptor("filter descriptor", d->FilterDescriptors[i]);
}
