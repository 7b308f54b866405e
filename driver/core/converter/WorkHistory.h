// Renewal of the history at the head of a converter's work buffers.
//
// A block is stored at index 37 - p (p: the position at entry), so the newest
// window sample of position P sits at index 36 - p + P. After the block the
// next position is q - frames (q: the position after the last output); the
// next block goes to index 37 - (q - frames), and only the samples in front of
// it are history. They are the last 37 - (q - frames) samples of this block,
// which start at index q - p.
#pragma once

#include "kplat/KernelTypes.h"

struct HistoryMove {
    ULONG from;  // first work-buffer index to keep
    ULONG count; // samples moved to index 0
};

// entryPosition >= 1; exitPosition > frames (at most frames + 37).
HistoryMove PlanHistoryMove(ULONG entryPosition, ULONG exitPosition, ULONG frames);
