// The descriptor tables the driver hands to kernel streaming: the device descriptor, four
// filter descriptors with their pins, ranges, nodes, connections and framings. The audio
// filters' ranges are patched per device, so each device record owns a copy of them.
#pragma once

#include "kplat/KsMedia.h"

inline constexpr ULONG kAudioRangeCount = 4;
inline constexpr ULONG kAudioRangeMinimumRate = 44100;
inline constexpr ULONG kAudioRangeMaximumRate = 96000;
inline constexpr ULONG kAudioRangeCappedRate = 48000;

extern const KSDEVICE_DESCRIPTOR KxDeviceDescriptor;
extern const KSFILTER_DESCRIPTOR KxAudioCaptureFilterDescriptor;
extern const KSFILTER_DESCRIPTOR KxAudioRenderFilterDescriptor;
extern const KSFILTER_DESCRIPTOR KxMidiCaptureFilterDescriptor;
extern const KSFILTER_DESCRIPTOR KxMidiRenderFilterDescriptor;

// The six pin-name GUIDs (streaming pins and the audio bridge pins).
extern const GUID KxPinNameAudioCapture;
extern const GUID KxPinNameAudioCaptureBridge;
extern const GUID KxPinNameAudioRender;
extern const GUID KxPinNameAudioRenderBridge;
extern const GUID KxPinNameMidiCapture;
extern const GUID KxPinNameMidiRender;

// One device's copy of the audio filters' descriptors, its pins and its ranges; every
// pointer in it points into the copy itself (or to shared, never-patched tables).
struct KxAvstreamDescriptorSet {
    KSDATARANGE_AUDIO captureRanges[kAudioRangeCount];
    KSDATARANGE_AUDIO renderRanges[kAudioRangeCount];
    PKSDATARANGE captureRangeList[kAudioRangeCount];
    PKSDATARANGE renderRangeList[kAudioRangeCount];
    KSPIN_DESCRIPTOR_EX capturePins[2];
    KSPIN_DESCRIPTOR_EX renderPins[2];
    KSFILTER_DESCRIPTOR captureFilter;
    KSFILTER_DESCRIPTOR renderFilter;
};

// Fills the set from the driver's tables (ranges with 0 channels).
void KxInitDescriptorSet(KxAvstreamDescriptorSet* set);

// Patches the set's audio ranges for the product id: channels of each direction (ranges 2
// and 3 stereo for the multichannel groups) and the 48000 Hz cap. Id 0 changes nothing;
// an unknown id sets 0 channels and answers STATUS_UNSUCCESSFUL.
NTSTATUS ConfigureDataRangesForPid(ULONG productId, KxAvstreamDescriptorSet* set);
