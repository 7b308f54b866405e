// Interleaved samples of the isochronous transfers and the per-channel buffers of a
// quantum. A sample of sampleBytes sits in the upper bytes of its container of
// containerBytes (the lower bytes travel as 0). Any IRQL; no allocation.
#pragma once

#include "audio/ChannelBufferSet.h"
#include "streaming/IsochStream.h"

// Frames of the completed IN transfer's packets, channel by channel, into the set's inputs
// at the set's frame count, which grows by one a frame; at most set->frameCapacity frames.
// A packet that failed or lies outside the buffer carries nothing; a rest shorter than a
// frame is dropped. Null inputs are skipped but still take their place in the frame.
void UnpackInterleaved(const TransferRecord& in, ChannelBufferSet* set, ULONG channels,
                       ULONG sampleBytes, ULONG containerBytes);

// The set's first frames frames of channels outputs, interleaved from the start of the OUT
// buffer (null outputs as silence); the rest of the buffer is zeroed, so that an OUT packet
// longer than what was packed never carries older samples. Returns the bytes packed.
ULONG PackInterleaved(const TransferRecord& out, const ChannelBufferSet* set, ULONG frames,
                      ULONG channels, ULONG sampleBytes, ULONG containerBytes);
