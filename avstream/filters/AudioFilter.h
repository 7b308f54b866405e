// The audio capture and render filters: the filter context with its cached per-channel
// mute and level, the node properties that reach the device driver as channel parameters,
// and the driver-wide pin-instance counts.
#pragma once

#include "device/AudioDevice.h"

inline constexpr ULONG kFilterChannelCacheSize = 20;
// The render volume range and the value that stands for silence (1/65536 dB).
inline constexpr LONG kRenderVolumeMinimum = -2000000;
inline constexpr LONG kRenderVolumeSilence = static_cast<LONG>(0xF9C00000);

struct KxChannelCacheEntry {
    UCHAR mute;  // 0 or 1
    LONG level;  // 1/65536 dB
};

// One per filter instance, in the filter's object bag and Context. Every field is used
// under the filter's control mutex (property handlers, filter create), PASSIVE_LEVEL.
struct AudioFilterContext {
    PKSFILTER filter;
    KxAvstreamAudioDevice* device;
    BOOLEAN render;
    LONG channelCount; // this direction's channels for the product id; 0 when unknown
    KxChannelCacheEntry channelCache[kFilterChannelCacheSize];
    KEVENT requestEvent; // synchronous requests
};

// Driver-wide instance counts per filter kind and pin id (interlocked), shared by devices.
extern volatile LONG g_captureInstances[2];
extern volatile LONG g_renderInstances[2];

// The filter channel count of a product id (the mono id has 1, unlike the ranges).
LONG KxFilterChannelsForPid(ULONG productId, bool render);
// The filter context of a property request's filter, or null.
AudioFilterContext* KxFilterContextOf(PIRP irp);
