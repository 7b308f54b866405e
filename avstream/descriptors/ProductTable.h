// What the product id decides for the AVStream side: channel counts of both directions,
// the sample-rate cap and whether the MIDI filters exist. One const record per group.
#pragma once

#include "kplat/Wdm.h"

enum class KxProductGroup { Unknown, EightChannel, FourChannel, TwentyIn, Stereo, Mono };

struct KxProductChannels {
    KxProductGroup group;
    ULONG captureChannels;
    ULONG renderChannels;
    // Groups whose ranges 2 and 3 offer a stereo alternative to the full count.
    bool stereoAlternative;
};

// The group record of a product id; the Unknown record (0 channels) for ids outside the table.
const KxProductChannels& KxChannelsForPid(ULONG productId);
// True for the ids whose audio ranges are capped at 48000 Hz.
bool KxIsRateCapped(ULONG productId);
// True for the ids that get the MIDI filters.
bool KxIsMidiCapable(ULONG productId);
