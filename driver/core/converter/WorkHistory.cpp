/*
 * Plans which tail of a finished block becomes the history in front of the next one.
 */
#include "converter/WorkHistory.h"

#include "converter/SrcConstants.h"

HistoryMove PlanHistoryMove(ULONG entryPosition, ULONG exitPosition, ULONG frames) {
    ULONG next = exitPosition - frames;
    HistoryMove move;
    move.from = exitPosition - entryPosition;
    // From position 37 on no history is needed, and the test keeps the unsigned difference from
    // wrapping.
    move.count = next < kSrcHistoryLength ? kSrcHistoryLength - next : 0;
    return move;
}
