// The counter check tells a skipped stretch from input that comes again, and both from
// channels that do not carry their frame, across the counter's wrap.
#include <gtest/gtest.h>

#include <vector>

#include "session/CounterPattern.h"

namespace {

constexpr uint32_t kChannels = 2;
constexpr uint32_t kBits = 16;

// Two channels of the device frames listed, as 16-bit samples.
std::vector<std::vector<int32_t>> Frames(const std::vector<uint64_t>& numbers) {
    std::vector<std::vector<int32_t>> channels(kChannels);
    for (uint64_t f : numbers)
        for (uint32_t c = 0; c < kChannels; ++c)
            channels[c].push_back(static_cast<int16_t>((f * kChannels + c) & 0xFFFF));
    return channels;
}

std::vector<uint64_t> Stretch(uint64_t first, uint64_t count) {
    std::vector<uint64_t> frames;
    for (uint64_t f = first; f < first + count; ++f)
        frames.push_back(f);
    return frames;
}

std::vector<uint64_t> Join(std::vector<uint64_t> a, const std::vector<uint64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char* what;
    std::vector<uint64_t> frames;
    size_t breaks, mismatched, backward;
    uint64_t skipped;
};

TEST(CounterPattern, BreaksAreToldByKind) {
    const Case cases[] = {
        {"contiguous across the wrap", Stretch(32700, 200), 0, 0, 0, 0},
        {"ten frames skipped", Join(Stretch(100, 50), Stretch(160, 50)), 1, 0, 0, 10},
        {"a stretch skipped across the wrap", Join(Stretch(32760, 5), Stretch(32768 + 20, 5)), 1, 0, 0, 23},
        {"a half buffer again", Join(Stretch(1000, 256), Stretch(1128, 128)), 1, 0, 1, 0},
        {"one frame twice", Join(Stretch(5, 3), Stretch(7, 3)), 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        const session::CounterCheck check = session::CheckCounter(Frames(c.frames), kChannels, kBits);
        EXPECT_EQ(check.frames, c.frames.size()) << c.what;
        EXPECT_EQ(check.firstFrame, c.frames[0] % 32768) << c.what;
        EXPECT_EQ(check.breaks, c.breaks) << c.what;
        EXPECT_EQ(check.mismatched, c.mismatched) << c.what;
        EXPECT_EQ(check.backward, c.backward) << c.what;
        EXPECT_EQ(check.skippedFrames, c.skipped) << c.what;
    }
}

TEST(CounterPattern, AChannelOffItsFrameIsMismatched) {
    auto channels = Frames(Stretch(40, 20));
    channels[1][7] += 2;
    const session::CounterCheck check = session::CheckCounter(channels, kChannels, kBits);
    EXPECT_EQ(check.mismatched, 1u);
    EXPECT_EQ(check.breaks, 1u);
    EXPECT_EQ(check.backward + check.skippedFrames, 0u);
}

TEST(CounterPattern, LeadingSilenceIsSkipped) {
    auto channels = Frames(Stretch(1, 10));
    for (auto& c : channels)
        c.insert(c.begin(), 3, 0);
    const session::CounterCheck check = session::CheckCounter(channels, kChannels, kBits);
    EXPECT_EQ(check.leading, 3u);
    EXPECT_EQ(check.frames, 10u);
    EXPECT_EQ(check.breaks, 0u);
}

} // namespace
