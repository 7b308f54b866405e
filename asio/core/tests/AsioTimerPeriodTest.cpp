#include <gtest/gtest.h>

#include "AsioTimerPeriod.h"

namespace {

struct PeriodCase {
    uint32_t packetsPerQuantum;
    uint32_t frames;
    uint32_t minPeriod;
    uint32_t maxPeriod;
    uint32_t expected;
};

TEST(AsioTimerPeriod, TableOfCases) {
    const PeriodCase cases[] = {
        {1, 512, 1, 1000, 5},   // 10 / 2
        {2, 512, 1, 1000, 5},   // 10 / 2
        {3, 512, 1, 1000, 4},   // 9 / 2
        {6, 2048, 1, 1000, 15}, // 30 / 2
        {1, 64, 1, 1000, 1},    // 1 / 2 = 0: the timer's minimum
        {1, 64, 3, 1000, 3},
        {3, 4096, 1, 1000, 42},
        {5, 1024, 1, 1000, 10},
        // Packets per quantum from the device, kept within 1..6.
        {0, 512, 1, 1000, 5},
        {7, 1024, 1, 1000, 6},
        {0xFFFFFFFF, 4096, 1, 1000, 30},
        // Frames: the smallest power of two of at least frames, within 64..4096.
        {1, 100, 1, 1000, 1},  // 128: 2 / 2
        {1, 513, 1, 1000, 10}, // 1024
        {1, 1, 1, 1000, 1},    // 64
        {1, 0, 1, 1000, 1},
        {1, 5000, 1, 1000, 40},       // 4096
        {1, 0xFFFFFFFF, 1, 1000, 40}, // 4096
        // Then the timer's limits.
        {1, 4096, 1, 16, 16},
        {2, 256, 5, 16, 5},
    };
    for (const PeriodCase& c : cases) {
        EXPECT_EQ(AsioTimerPeriod(c.packetsPerQuantum, c.frames, c.minPeriod, c.maxPeriod),
                  c.expected)
            << "ppq " << c.packetsPerQuantum << " frames " << c.frames;
    }
}

} // namespace
