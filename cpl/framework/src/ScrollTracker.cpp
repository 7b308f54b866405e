/*
 * Decides for each scroll request whether the dialog hears of it, with the drag state and the last
 * known value as memory. Each report goes through NoteValue, so the end request does not repeat
 * it.
 */
#include "kxdlg/ScrollTracker.h"

void KxScrollTracker::NoteValue(int32_t value)
{
    _known = true;
    _reported = value;
}

bool KxScrollTracker::OnRequest(uint32_t request, bool deferred, int32_t position)
{
    bool notify = false;
    switch (request) {
    case KX_SCROLL_LINE_UP:
    case KX_SCROLL_LINE_DOWN:
    case KX_SCROLL_PAGE_UP:
    case KX_SCROLL_PAGE_DOWN:
        notify = !deferred;
        break;
    case KX_SCROLL_THUMB_POSITION:
        // During a drag this stays silent and leaves the decision to the end request.
        notify = !_tracking;
        break;
    case KX_SCROLL_THUMB_TRACK:
        if (!_tracking) {
            // The first track request only opens the drag, even for an immediate trackbar.
            _tracking = true;
            _trackStart = position;
        } else {
            notify = !deferred;
        }
        break;
    case KX_SCROLL_END:
        if (_known) {
            notify = position != _reported;
        } else {
            notify = deferred && position != _trackStart;
        }
        _tracking = false;
        _trackStart = -1;
        break;
    default:
        break;
    }
    if (notify) {
        NoteValue(position);
    }
    return notify;
}
