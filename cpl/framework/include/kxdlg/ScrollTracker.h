// Which scroll requests of a trackbar report a change to the dialog.
//
// A deferred trackbar (style bit 0x80000, KX_DLG_DEFERRED_STYLE) reports once
// when a drag or a key press ends; an immediate one reports every move. The
// end request reports whenever the position differs from the value last
// reported or set by the program, so a drag back to where it began reports
// nothing and no move is lost between two reports.
#pragma once

#include <cstdint>

// Trackbar style bit: report at the end of a drag or key press only.
inline constexpr uint32_t KX_DLG_DEFERRED_STYLE = 0x80000;

// Scroll request codes (low word of wParam of WM_HSCROLL / WM_VSCROLL).
enum KxScrollRequest : uint32_t {
    KX_SCROLL_LINE_UP = 0,
    KX_SCROLL_LINE_DOWN = 1,
    KX_SCROLL_PAGE_UP = 2,
    KX_SCROLL_PAGE_DOWN = 3,
    KX_SCROLL_THUMB_POSITION = 4,
    KX_SCROLL_THUMB_TRACK = 5,
    KX_SCROLL_TOP = 6,
    KX_SCROLL_BOTTOM = 7,
    KX_SCROLL_END = 8,
};

// State of one trackbar, kept by the dialog.
class KxScrollTracker {
  public:
    // The program set (or first saw) value: the reference for the end request.
    void NoteValue(int32_t value);

    // Decides one request at the trackbar's current position; true: report
    // OnChange (id, true). A report makes the position the reference.
    bool OnRequest(uint32_t request, bool deferred, int32_t position);

    bool IsTracking() const { return _tracking; }

  private:
    bool _tracking = false;
    bool _known = false;      // _reported holds a value
    int32_t _reported = 0;    // last value reported or set by the program
    int32_t _trackStart = -1; // position when the drag began (reference while none is known)
};
