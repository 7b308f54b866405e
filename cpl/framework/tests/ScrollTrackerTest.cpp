/*
 * Checks when a trackbar's scroll requests are passed on as a change. A KxScrollTracker sees each
 * request with its position and answers whether to report it, judging by what it remembers: a
 * reference value, set by NoteValue or by its own reports, and whether a drag is under way. Since
 * the answers depend on earlier requests, every table row replays a whole sequence on a fresh
 * tracker.
 */
#include "kxdlg/ScrollTracker.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Step {
    uint32_t request;
    int32_t position;
};

struct Case {
    const char* name;
    bool deferred;
    int32_t programValue; // the value the adapter noted first; -100: none noted
    std::vector<Step> steps;
    // The positions for which OnRequest returned true, in order; empty when nothing may be
    // reported.
    std::vector<int32_t> reported;
};

constexpr uint32_t kLineUp = KX_SCROLL_LINE_UP;
constexpr uint32_t kLineDown = KX_SCROLL_LINE_DOWN;
constexpr uint32_t kPageDown = KX_SCROLL_PAGE_DOWN;
constexpr uint32_t kThumbPos = KX_SCROLL_THUMB_POSITION;
constexpr uint32_t kTrack = KX_SCROLL_THUMB_TRACK;
constexpr uint32_t kTop = KX_SCROLL_TOP;
constexpr uint32_t kEnd = KX_SCROLL_END;

// In deferred mode a drag or key waits for the end request, which reports only a position that
// differs from the reference. Each report moves the reference: after 5 is reported, keys down to 2
// report 4, 3 and 2, although 2 was noted at the start. In immediate mode the first tracking step
// only opens the drag, so a drag of one step is left for the end to report.
const std::vector<Case> kCases = {
    {"deferred drag 2 to 5 reports once at the end", true, 2,
     {{kTrack, 3}, {kTrack, 4}, {kTrack, 5}, {kThumbPos, 5}, {kEnd, 5}}, {5}},
    {"deferred drag 2 to 5 and back to 2 reports nothing", true, 2,
     {{kTrack, 3}, {kTrack, 5}, {kTrack, 3}, {kTrack, 2}, {kThumbPos, 2}, {kEnd, 2}}, {}},
    {"deferred keys back to 2 after a drag 2 to 5 report each key", true, 2,
     {{kTrack, 3}, {kTrack, 5}, {kThumbPos, 5}, {kEnd, 5},
      {kLineUp, 4}, {kEnd, 4}, {kLineUp, 3}, {kEnd, 3}, {kLineUp, 2}, {kEnd, 2}},
     {5, 4, 3, 2}},
    {"deferred page click reports at the end", true, 2, {{kPageDown, 4}, {kEnd, 4}}, {4}},
    {"deferred key press at the limit reports nothing", true, 6, {{kLineDown, 6}, {kEnd, 6}}, {}},
    {"deferred Home key reports at the end", true, 4, {{kTop, 1}, {kEnd, 1}}, {1}},
    {"immediate line moves report at once, not again at the end", false, 2,
     {{kLineDown, 3}, {kEnd, 3}, {kLineDown, 4}, {kEnd, 4}}, {3, 4}},
    {"immediate drag reports while tracking, the first step at the end", false, 2,
     {{kTrack, 3}, {kTrack, 4}, {kThumbPos, 4}, {kEnd, 4}}, {4}},
    {"immediate one-step drag is reported at the end", false, 2,
     {{kTrack, 3}, {kThumbPos, 3}, {kEnd, 3}}, {3}},
    {"thumb position outside a drag reports (Ctrl+click at the detent)", true, 4,
     {{kThumbPos, 0}}, {0}},
    {"without a noted value the drag start is the reference", true, -100,
     {{kTrack, 3}, {kTrack, 5}, {kEnd, 5}, {kTrack, 4}, {kEnd, 5}}, {5}},
    {"without a noted value a deferred end after keys reports only a change of the drag start",
     true, -100, {{kLineUp, 1}, {kEnd, 1}}, {1}},
    {"requests 6 and 7 never report by themselves", false, 3,
     {{kTop, 0}, {KX_SCROLL_BOTTOM, 6}}, {}},
    {"unknown requests report nothing", false, 3, {{9, 5}, {100, 5}}, {}},
};

class ScrollTrackerTable : public testing::TestWithParam<Case> {};

TEST_P(ScrollTrackerTable, ReportsExactlyTheExpectedPositions)
{
    const Case& c = GetParam();
    KxScrollTracker tracker;
    // No row may use -100 as a real noted value, because here it means that NoteValue is not
    // called.
    if (c.programValue != -100) {
        tracker.NoteValue(c.programValue);
    }
    std::vector<int32_t> reported;
    for (const Step& s : c.steps) {
        if (tracker.OnRequest(s.request, c.deferred, s.position)) {
            reported.push_back(s.position);
        }
    }
    EXPECT_EQ(reported, c.reported) << c.name;
    // An end request must close the drag; rows that finish with another request are exempt.
    EXPECT_FALSE(tracker.IsTracking() && c.steps.back().request == kEnd);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScrollTrackerTable, testing::ValuesIn(kCases));

TEST(ScrollTracker, ProgramValueBecomesTheReference)
{
    KxScrollTracker tracker;
    tracker.NoteValue(2);
    ASSERT_FALSE(tracker.OnRequest(kTrack, true, 3));
    ASSERT_FALSE(tracker.OnRequest(kTrack, true, 5));
    // The program sets 5 while the user drags: the end at 5 is no change.
    tracker.NoteValue(5);
    // Without the second NoteValue the reference would still be 2, and this end would report 5.
    EXPECT_FALSE(tracker.OnRequest(kEnd, true, 5));
}

TEST(ScrollTracker, ExtremePositions)
{
    KxScrollTracker tracker;
    tracker.NoteValue(INT32_MIN);
    EXPECT_TRUE(tracker.OnRequest(kEnd, true, INT32_MAX));
    // The report above made INT32_MAX the reference, so a repeated end is no change. The two
    // limits lie further apart than int32_t can express, so positions have to be compared, not
    // subtracted.
    EXPECT_FALSE(tracker.OnRequest(kEnd, true, INT32_MAX));
    EXPECT_TRUE(tracker.OnRequest(kEnd, true, INT32_MIN));
}

} // namespace
