#include "descriptors/Descriptors.h"

#include "descriptors/Handlers.h"
#include "device/AudioDevice.h"

// Pin names of this driver; the installation information maps them to display names.
const GUID KxPinNameAudioCapture = {0x3c1e7a52, 0x94d1, 0x4b6f, {0x8e, 0x2a, 0x51, 0x0c, 0x7d, 0x93, 0xa4, 0x16}};
const GUID KxPinNameAudioCaptureBridge = {0x7f4b20c9, 0x1e83, 0x4d57, {0xb6, 0x0f, 0x2d, 0x98, 0x44, 0xe1, 0x3a, 0x7c}};
const GUID KxPinNameAudioRender = {0xa2d95e01, 0x6c47, 0x4f18, {0x9b, 0x3e, 0x75, 0x1a, 0xc8, 0x02, 0x5f, 0xd9}};
const GUID KxPinNameAudioRenderBridge = {0x58e07b3d, 0xf2a6, 0x4c91, {0x83, 0x5d, 0x0b, 0xe7, 0x6f, 0x24, 0x91, 0xc3}};
const GUID KxPinNameMidiCapture = {0xd61c4f8a, 0x3b70, 0x45e2, {0xa1, 0x97, 0x6e, 0x3d, 0x0a, 0xb5, 0x28, 0x4f}};
const GUID KxPinNameMidiRender = {0x09b7e3f6, 0x5d2c, 0x4a83, {0x9f, 0x61, 0xc4, 0x18, 0x7e, 0x5b, 0xd0, 0x2a}};

namespace {

constexpr KSDATARANGE_AUDIO AudioRange(const GUID& specifier) {
    KSDATARANGE_AUDIO r{};
    r.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    r.DataRange.Specifier = specifier;
    r.MaximumChannels = 0;
    r.MinimumBitsPerSample = 16;
    r.MaximumBitsPerSample = 24;
    r.MinimumSampleFrequency = kAudioRangeMinimumRate;
    r.MaximumSampleFrequency = kAudioRangeMaximumRate;
    return r;
}

constexpr KSDATARANGE_AUDIO kAudioRanges[kAudioRangeCount] = {
    AudioRange(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX), AudioRange(KSDATAFORMAT_SPECIFIER_DSOUND),
    AudioRange(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX), AudioRange(KSDATAFORMAT_SPECIFIER_DSOUND)};

constexpr KSDATARANGE Range(const GUID& major, const GUID& sub) {
    KSDATARANGE r{};
    r.FormatSize = sizeof(KSDATARANGE);
    r.MajorFormat = major;
    r.SubFormat = sub;
    r.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return r;
}

KSDATARANGE g_analogRange = Range(KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG);
KSDATARANGE g_midiBusRange = Range(KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI_BUS);
KSDATARANGE_MUSIC g_midiRange = [] {
    KSDATARANGE_MUSIC r{};
    r.DataRange = Range(KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI);
    r.DataRange.FormatSize = sizeof(KSDATARANGE_MUSIC);
    r.Technology = KSMUSIC_TECHNOLOGY_PORT;
    r.Channels = 0;
    r.Notes = 0;
    r.ChannelMask = 0xFFFF;
    return r;
}();

// The shared ranges are never patched; the lists point at them.
const PKSDATARANGE kAnalogRangeList[] = {&g_analogRange};
const PKSDATARANGE kMidiRangeList[] = {&g_midiRange.DataRange};
const PKSDATARANGE kMidiBusRangeList[] = {&g_midiBusRange};
// Template lists of the audio pins; each device's copy points into its own ranges.
KSDATARANGE_AUDIO g_templateCaptureRanges[kAudioRangeCount] = {kAudioRanges[0], kAudioRanges[1],
                                                              kAudioRanges[2], kAudioRanges[3]};
KSDATARANGE_AUDIO g_templateRenderRanges[kAudioRangeCount] = {kAudioRanges[0], kAudioRanges[1],
                                                             kAudioRanges[2], kAudioRanges[3]};
const PKSDATARANGE kTemplateCaptureList[] = {
    &g_templateCaptureRanges[0].DataRange, &g_templateCaptureRanges[1].DataRange,
    &g_templateCaptureRanges[2].DataRange, &g_templateCaptureRanges[3].DataRange};
const PKSDATARANGE kTemplateRenderList[] = {
    &g_templateRenderRanges[0].DataRange, &g_templateRenderRanges[1].DataRange,
    &g_templateRenderRanges[2].DataRange, &g_templateRenderRanges[3].DataRange};

constexpr KSALLOCATOR_FRAMING_EX SimpleFraming(ULONG frames, ULONG minSize, ULONG maxSize) {
    KSALLOCATOR_FRAMING_EX f{};
    f.CountItems = 1;
    f.OutputCompression = {1, 1, 0};
    KS_FRAMING_ITEM& item = f.FramingItem[0];
    item.MemoryType = KSMEMORY_TYPE_KERNEL_NONPAGED;
    item.BusType = KS_TYPE_DONT_CARE;
    item.Flags = KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY | KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY;
    item.Frames = frames;
    item.FileAlignment = FILE_BYTE_ALIGNMENT;
    item.PhysicalRange = {0, 0xFFFFFFFF, 1};
    item.FramingRange.Range = {minSize, maxSize, 1};
    return f;
}

constexpr KSALLOCATOR_FRAMING_EX kAudioFraming = SimpleFraming(2, 8192, 8192);
constexpr KSALLOCATOR_FRAMING_EX kMidiCaptureFraming = SimpleFraming(128, 4096, 4096);
constexpr KSALLOCATOR_FRAMING_EX kMidiRenderFraming = SimpleFraming(8, 1, 0xFFFFFFFF);

constexpr KSPROPERTY_ITEM GetItem(ULONG id, PFNKSHANDLER get, ULONG minProperty, ULONG minData) {
    KSPROPERTY_ITEM item{};
    item.PropertyId = id;
    item.GetPropertyHandler = get;
    item.MinProperty = minProperty;
    item.MinData = minData;
    return item;
}

constexpr KSPROPERTY_ITEM GetSetItem(ULONG id, PFNKSHANDLER handler, PFNKSHANDLER support) {
    KSPROPERTY_ITEM item = GetItem(id, handler, sizeof(KSNODEPROPERTY_AUDIO_CHANNEL), sizeof(LONG));
    item.SetPropertyHandler = handler;
    item.SupportHandler = support;
    return item;
}

template <ULONG N> constexpr KSAUTOMATION_TABLE Automation(const KSPROPERTY_SET (&sets)[N]) {
    KSAUTOMATION_TABLE t{};
    t.PropertySetsCount = N;
    t.PropertyItemSize = sizeof(KSPROPERTY_ITEM);
    t.PropertySets = sets;
    return t;
}

// Filter automation: the global instance count of a pin.
const KSPROPERTY_ITEM kFilterPinItems[] = {
    GetItem(KSPROPERTY_PIN_GLOBALCINSTANCES, PinGlobalCInstancesHandler, sizeof(KSP_PIN),
            sizeof(KSPIN_CINSTANCES))};
const KSPROPERTY_SET kFilterSets[] = {{&KSPROPSETID_Pin, 1, kFilterPinItems, 0, nullptr}};
const KSAUTOMATION_TABLE kAudioFilterAutomation = Automation(kFilterSets);

// Pin automation.
const KSPROPERTY_ITEM kCapturePinItems[] = {
    GetItem(KSPROPERTY_AUDIO_LATENCY, AudioLatencyHandler, sizeof(KSPROPERTY), sizeof(KSTIME))};
const KSPROPERTY_SET kCapturePinSets[] = {{&KSPROPSETID_Audio, 1, kCapturePinItems, 0, nullptr}};
const KSAUTOMATION_TABLE kCapturePinAutomation = Automation(kCapturePinSets);
const KSPROPERTY_ITEM kRenderPinItems[] = {
    GetItem(KSPROPERTY_AUDIO_POSITION, AudioPositionHandler, sizeof(KSPROPERTY),
            sizeof(KSAUDIO_POSITION)),
    GetItem(KSPROPERTY_AUDIO_LATENCY, AudioLatencyHandler, sizeof(KSPROPERTY), sizeof(KSTIME))};
const KSPROPERTY_SET kRenderPinSets[] = {{&KSPROPSETID_Audio, 2, kRenderPinItems, 0, nullptr}};
const KSAUTOMATION_TABLE kRenderPinAutomation = Automation(kRenderPinSets);

// Node automation.
const KSPROPERTY_ITEM kCaptureMuteItems[] = {
    GetSetItem(KSPROPERTY_AUDIO_MUTE, CaptureMuteHandler, nullptr)};
const KSPROPERTY_ITEM kCaptureVolumeItems[] = {
    GetSetItem(KSPROPERTY_AUDIO_VOLUMELEVEL, CaptureVolumeHandler, nullptr)};
const KSPROPERTY_ITEM kRenderMuteItems[] = {
    GetSetItem(KSPROPERTY_AUDIO_MUTE, RenderMuteHandler, RenderNodeBasicSupportHandler)};
const KSPROPERTY_ITEM kRenderVolumeItems[] = {
    GetSetItem(KSPROPERTY_AUDIO_VOLUMELEVEL, RenderVolumeHandler, RenderNodeBasicSupportHandler)};
const KSPROPERTY_SET kCaptureMuteSets[] = {{&KSPROPSETID_Audio, 1, kCaptureMuteItems, 0, nullptr}};
const KSPROPERTY_SET kCaptureVolumeSets[] = {{&KSPROPSETID_Audio, 1, kCaptureVolumeItems, 0, nullptr}};
const KSPROPERTY_SET kRenderMuteSets[] = {{&KSPROPSETID_Audio, 1, kRenderMuteItems, 0, nullptr}};
const KSPROPERTY_SET kRenderVolumeSets[] = {{&KSPROPSETID_Audio, 1, kRenderVolumeItems, 0, nullptr}};
const KSAUTOMATION_TABLE kCaptureMuteAutomation = Automation(kCaptureMuteSets);
const KSAUTOMATION_TABLE kCaptureVolumeAutomation = Automation(kCaptureVolumeSets);
const KSAUTOMATION_TABLE kRenderMuteAutomation = Automation(kRenderMuteSets);
const KSAUTOMATION_TABLE kRenderVolumeAutomation = Automation(kRenderVolumeSets);

const KSNODE_DESCRIPTOR kCaptureNodes[] = {{nullptr, &KSNODETYPE_ADC, nullptr},
                                           {&kCaptureMuteAutomation, &KSNODETYPE_MUTE, nullptr},
                                           {&kCaptureVolumeAutomation, &KSNODETYPE_VOLUME, nullptr}};
const KSNODE_DESCRIPTOR kRenderNodes[] = {{nullptr, &KSNODETYPE_DAC, nullptr},
                                          {&kRenderMuteAutomation, &KSNODETYPE_MUTE, nullptr},
                                          {&kRenderVolumeAutomation, &KSNODETYPE_VOLUME, nullptr}};

constexpr ULONG kAdc = 0, kDac = 0, kMute = 1, kVolume = 2;
const KSTOPOLOGY_CONNECTION kCaptureConnections[] = {{KSFILTER_NODE, 1, kAdc, 1},
                                                     {kAdc, 0, kMute, 1},
                                                     {kMute, 0, kVolume, 1},
                                                     {kVolume, 0, KSFILTER_NODE, 0}};
const KSTOPOLOGY_CONNECTION kRenderConnections[] = {{KSFILTER_NODE, 0, kVolume, 1},
                                                    {kVolume, 0, kMute, 1},
                                                    {kMute, 0, kDac, 1},
                                                    {kDac, 0, KSFILTER_NODE, 1}};
const KSTOPOLOGY_CONNECTION kMidiCaptureConnections[] = {{KSFILTER_NODE, 1, KSFILTER_NODE, 0}};
const KSTOPOLOGY_CONNECTION kMidiRenderConnections[] = {{KSFILTER_NODE, 0, KSFILTER_NODE, 1}};

const KSPIN_DISPATCH kCapturePinDispatch = {CapturePinCreate, nullptr, CapturePinProcess, nullptr,
                                            CapturePinSetDataFormat, CapturePinSetDeviceState,
                                            nullptr, nullptr, nullptr, nullptr};
const KSPIN_DISPATCH kRenderPinDispatch = {RenderPinCreate, nullptr, RenderPinProcess,
                                           RenderPinReset, RenderPinSetDataFormat,
                                           RenderPinSetDeviceState, nullptr, RenderPinDisconnect,
                                           nullptr, nullptr};
const KSPIN_DISPATCH kMidiCapturePinDispatch = {MidiCapturePinCreate, MidiCapturePinClose,
                                                MidiCapturePinProcess, nullptr,
                                                MidiCapturePinSetDataFormat,
                                                MidiCapturePinSetDeviceState, nullptr, nullptr,
                                                nullptr, nullptr};
const KSPIN_DISPATCH kMidiRenderPinDispatch = {MidiRenderPinCreate, MidiRenderPinClose,
                                               MidiRenderPinProcess, nullptr,
                                               MidiRenderPinSetDataFormat,
                                               MidiRenderPinSetDeviceState, nullptr, nullptr,
                                               nullptr, nullptr};

template <ULONG N>
constexpr KSPIN_DESCRIPTOR_EX Pin(const KSPIN_DISPATCH* dispatch, const KSAUTOMATION_TABLE* automation,
                                  const PKSDATARANGE (&ranges)[N], KSPIN_DATAFLOW flow,
                                  KSPIN_COMMUNICATION communication, const GUID* category,
                                  const GUID* name, ULONG flags, ULONG instances,
                                  const KSALLOCATOR_FRAMING_EX* framing,
                                  PFNKSINTERSECTHANDLEREX intersect) {
    KSPIN_DESCRIPTOR_EX p{};
    p.Dispatch = dispatch;
    p.AutomationTable = automation;
    p.PinDescriptor.DataRangesCount = N;
    p.PinDescriptor.DataRanges = ranges;
    p.PinDescriptor.DataFlow = flow;
    p.PinDescriptor.Communication = communication;
    p.PinDescriptor.Category = category;
    p.PinDescriptor.Name = name;
    p.Flags = flags;
    p.InstancesPossible = instances;
    p.InstancesNecessary = instances;
    p.AllocatorFraming = framing;
    p.IntersectHandler = intersect;
    return p;
}

const KSPIN_DESCRIPTOR_EX kCapturePins[] = {
    Pin(&kCapturePinDispatch, &kCapturePinAutomation, kTemplateCaptureList, KSPIN_DATAFLOW_OUT,
        KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, &KxPinNameAudioCapture,
        KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_USE_STANDARD_TRANSPORT, 1, &kAudioFraming,
        AudioPinIntersect),
    Pin(nullptr, nullptr, kAnalogRangeList, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_BRIDGE,
        &KSNODETYPE_DIGITAL_AUDIO_INTERFACE, &KxPinNameAudioCaptureBridge, 0, 0, nullptr, nullptr)};
const KSPIN_DESCRIPTOR_EX kRenderPins[] = {
    Pin(&kRenderPinDispatch, &kRenderPinAutomation, kTemplateRenderList, KSPIN_DATAFLOW_IN,
        KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, &KxPinNameAudioRender,
        KSPIN_FLAG_RENDERER | KSPIN_FLAG_USE_STANDARD_TRANSPORT |
            KSPIN_FLAG_INITIATE_PROCESSING_ON_EVERY_ARRIVAL | KSPIN_FLAG_ASYNCHRONOUS_PROCESSING |
            KSPIN_FLAG_HYPERCRITICAL_PROCESSING | KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING,
        1, &kAudioFraming, AudioPinIntersect),
    Pin(nullptr, nullptr, kAnalogRangeList, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BRIDGE,
        &KSNODETYPE_SPEAKER, &KxPinNameAudioRenderBridge, 0, 0, nullptr, nullptr)};
const KSPIN_DESCRIPTOR_EX kMidiCapturePins[] = {
    Pin(&kMidiCapturePinDispatch, nullptr, kMidiRangeList, KSPIN_DATAFLOW_OUT,
        KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, &KxPinNameMidiCapture,
        KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY, 1, &kMidiCaptureFraming, nullptr),
    Pin(nullptr, nullptr, kAnalogRangeList, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_BRIDGE,
        &KSCATEGORY_AUDIO, nullptr, 0, 0, nullptr, nullptr)};
const KSPIN_DESCRIPTOR_EX kMidiRenderPins[] = {
    Pin(&kMidiRenderPinDispatch, nullptr, kMidiRangeList, KSPIN_DATAFLOW_IN,
        KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, &KxPinNameMidiRender, KSPIN_FLAG_RENDERER, 1,
        &kMidiRenderFraming, nullptr),
    Pin(nullptr, nullptr, kMidiBusRangeList, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BRIDGE,
        &KSCATEGORY_AUDIO, nullptr, 0, 0, nullptr, nullptr)};

const GUID kCaptureCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE};
const GUID kRenderCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
const GUID kMidiCategories[] = {KSCATEGORY_AUDIO};

const KSFILTER_DISPATCH kAudioFilterDispatch = {AudioFilterCreate, AudioFilterClose, nullptr, nullptr};
const KSFILTER_DISPATCH kMidiFilterDispatch = {MidiFilterCreate, MidiFilterClose, nullptr, nullptr};

template <ULONG C, ULONG P>
constexpr KSFILTER_DESCRIPTOR Filter(const KSFILTER_DISPATCH* dispatch,
                                     const KSAUTOMATION_TABLE* automation, const GUID (&categories)[C],
                                     const KSPIN_DESCRIPTOR_EX (&pins)[P], const KSNODE_DESCRIPTOR* nodes,
                                     ULONG nodeCount, const KSTOPOLOGY_CONNECTION* connections,
                                     ULONG connectionCount) {
    KSFILTER_DESCRIPTOR f{};
    f.Dispatch = dispatch;
    f.AutomationTable = automation;
    f.Version = KSFILTER_DESCRIPTOR_VERSION;
    f.Flags = 0;
    f.ReferenceGuid = &KSNAME_Filter;
    f.CategoriesCount = C;
    f.Categories = categories;
    f.PinDescriptorsCount = P;
    f.PinDescriptorSize = sizeof(KSPIN_DESCRIPTOR_EX);
    f.PinDescriptors = pins;
    f.NodeDescriptorsCount = nodeCount;
    f.NodeDescriptorSize = sizeof(KSNODE_DESCRIPTOR);
    f.NodeDescriptors = nodes;
    f.ConnectionsCount = connectionCount;
    f.Connections = connections;
    f.ComponentId = nullptr;
    return f;
}

const KSDEVICE_DISPATCH kDeviceDispatch = {
    PnpAdd,    PnpStart, nullptr, nullptr, nullptr, PnpStop, nullptr, nullptr,
    PnpRemove, nullptr,  PnpSurpriseRemoval, PnpQueryPower, PnpSetPower, nullptr};

} // namespace

const KSFILTER_DESCRIPTOR KxAudioCaptureFilterDescriptor =
    Filter(&kAudioFilterDispatch, &kAudioFilterAutomation, kCaptureCategories, kCapturePins,
           kCaptureNodes, 3, kCaptureConnections, 4);
const KSFILTER_DESCRIPTOR KxAudioRenderFilterDescriptor =
    Filter(&kAudioFilterDispatch, &kAudioFilterAutomation, kRenderCategories, kRenderPins,
           kRenderNodes, 3, kRenderConnections, 4);
const KSFILTER_DESCRIPTOR KxMidiCaptureFilterDescriptor =
    Filter(&kMidiFilterDispatch, nullptr, kMidiCategories, kMidiCapturePins, nullptr, 0,
           kMidiCaptureConnections, 1);
const KSFILTER_DESCRIPTOR KxMidiRenderFilterDescriptor =
    Filter(&kMidiFilterDispatch, nullptr, kMidiCategories, kMidiRenderPins, nullptr, 0,
           kMidiRenderConnections, 1);

const KSDEVICE_DESCRIPTOR KxDeviceDescriptor = {&kDeviceDispatch, 0, nullptr, 0, 0};

void KxInitDescriptorSet(KxAvstreamDescriptorSet* set) {
    for (ULONG i = 0; i < kAudioRangeCount; ++i) {
        set->captureRanges[i] = kAudioRanges[i];
        set->renderRanges[i] = kAudioRanges[i];
        set->captureRangeList[i] = &set->captureRanges[i].DataRange;
        set->renderRangeList[i] = &set->renderRanges[i].DataRange;
    }
    for (ULONG i = 0; i < 2; ++i) {
        set->capturePins[i] = kCapturePins[i];
        set->renderPins[i] = kRenderPins[i];
    }
    set->capturePins[0].PinDescriptor.DataRanges = set->captureRangeList;
    set->renderPins[0].PinDescriptor.DataRanges = set->renderRangeList;
    set->captureFilter = KxAudioCaptureFilterDescriptor;
    set->captureFilter.PinDescriptors = set->capturePins;
    set->renderFilter = KxAudioRenderFilterDescriptor;
    set->renderFilter.PinDescriptors = set->renderPins;
}
