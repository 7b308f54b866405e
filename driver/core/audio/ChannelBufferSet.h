// The device's samples of one quantum as the audio clients see them: per device
// channel a pointer to frameCount samples in the client's format. A null pointer
// means that the channel does not exist.
#pragma once

#include "kplat/KernelTypes.h"

inline constexpr ULONG kBufferSetChannels = 20;

class ChannelBufferSet {
  public:
    virtual ~ChannelBufferSet() = default;

    ULONG frameCount = 0;                   // frames of the current quantum
    ULONG frameCapacity = 0;                // frames each pointed buffer holds
    UCHAR* inputs[kBufferSetChannels] = {}; // capture samples of device channels 0..19
    UCHAR* outputs[kBufferSetChannels] = {}; // render samples of device channels 0..19
};
