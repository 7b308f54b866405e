/*
 * Picks a period from a fixed table, halves it and clamps it.
 */
#include "AsioTimerPeriod.h"

namespace {

constexpr uint32_t kRows = 6;
constexpr uint32_t kColumns = 7; // 64, 128, ... 4096 frames

// Milliseconds before halving, rows by packets per quantum 1..6.
constexpr uint8_t kPeriodTable[kRows][kColumns] = {
    {1, 2, 5, 10, 20, 40, 80}, {2, 2, 4, 10, 20, 40, 80}, {3, 3, 3, 9, 21, 42, 84},
    {4, 4, 4, 8, 20, 40, 80},  {5, 5, 5, 5, 20, 40, 80},  {6, 6, 6, 6, 12, 30, 60},
};

} // namespace

uint32_t AsioTimerPeriod(uint32_t packetsPerQuantum, uint32_t frames, uint32_t minPeriod,
                         uint32_t maxPeriod) {
    uint32_t row =
        packetsPerQuantum < 1 ? 1 : (packetsPerQuantum > kRows ? kRows : packetsPerQuantum);
    uint32_t column = 0;
    // With 2 packets and 500 frames the column stops at 3 (512), whose entry 10 gives 5 ms.
    while (column + 1 < kColumns && (64u << column) < frames) {
        ++column;
    }
    uint32_t period = kPeriodTable[row - 1][column] / 2u;
    if (period > maxPeriod) {
        period = maxPeriod;
    }
    // Entry 1 halves to 0, which minPeriod lifts; applied last, it also wins over maxPeriod.
    if (period < minPeriod) {
        period = minPeriod;
    }
    return period;
}
