// Checks of the virtual devices' counter pattern (channel c of device frame f carries
// f x channels + c, kept to the sample's bit depth) in recorded or rendered samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace session {

struct CounterCheck {
    size_t frames = 0;      // frames checked (leading silence skipped)
    size_t leading = 0;     // silent frames before the pattern started
    size_t breaks = 0;      // frames that do not follow the frame before
    uint64_t firstFrame = 0; // device frame number of the first frame checked
    // The breaks by kind: channels that do not carry their frame's values; frames that
    // come again or go back (by less than half the counter's period); frames skipped.
    size_t mismatched = 0;
    size_t backward = 0;
    uint64_t skippedFrames = 0;
};

// channels[i] holds device channel firstChannel + i of a device with deviceChannels
// channels, bitDepth bits a sample.
CounterCheck CheckCounter(const std::vector<std::vector<int32_t>>& channels,
                          uint32_t deviceChannels, uint32_t bitDepth, uint32_t firstChannel = 0);

} // namespace session
