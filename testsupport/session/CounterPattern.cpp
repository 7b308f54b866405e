#include "session/CounterPattern.h"

namespace session {

CounterCheck CheckCounter(const std::vector<std::vector<int32_t>>& channels,
                          uint32_t deviceChannels, uint32_t bitDepth, uint32_t firstChannel) {
    CounterCheck check;
    if (channels.empty() || deviceChannels == 0)
        return check;
    size_t count = channels[0].size();
    for (const auto& c : channels)
        count = c.size() < count ? c.size() : count;
    const uint64_t mask = bitDepth >= 32 ? 0xFFFFFFFFull : (uint64_t(1) << bitDepth) - 1;
    size_t i = 0;
    for (; i < count; ++i) {
        bool silent = true;
        for (const auto& c : channels)
            silent = silent && c[i] == 0;
        if (!silent)
            break;
    }
    check.leading = i;
    bool first = true;
    uint64_t previous = 0;
    for (; i < count; ++i, ++check.frames) {
        const uint64_t value0 = static_cast<uint32_t>(channels[0][i]) & mask;
        const uint64_t base = (value0 - firstChannel) & mask; // frame x deviceChannels
        bool whole = true;
        for (size_t c = 1; c < channels.size(); ++c)
            whole = whole && (static_cast<uint32_t>(channels[c][i]) & mask) == ((base + firstChannel + c) & mask);
        if (!whole)
            ++check.mismatched;
        if (first) {
            check.firstFrame = base / deviceChannels;
            first = false;
        } else if (const uint64_t step = (base - previous) & mask; step != deviceChannels) {
            whole = false;
            if (step == 0 || step > mask / 2)
                ++check.backward;
            else
                check.skippedFrames += step / deviceChannels - 1;
        }
        if (!whole)
            ++check.breaks;
        previous = base;
    }
    return check;
}

} // namespace session
