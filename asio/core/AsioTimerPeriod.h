// The exchange timer's period from the device's packets per quantum and the
// host's buffer size.
#pragma once

#include <cstdint>

// Milliseconds: the table entry for packets per quantum (taken within 1..6)
// and the smallest power of two of at least frames (within 64..4096), halved,
// then kept within the timer's minPeriod..maxPeriod.
uint32_t AsioTimerPeriod(uint32_t packetsPerQuantum, uint32_t frames, uint32_t minPeriod,
                         uint32_t maxPeriod);
