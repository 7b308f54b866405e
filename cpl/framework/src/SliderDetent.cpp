/*
 * Switches between free and anchored: reaching the detent stores the mouse position, and moves are
 * swallowed until the mouse is far enough away.
 */
#include "kxdlg/SliderDetent.h"

void KxSliderDetent::Set(int32_t position, int32_t width)
{
    _position = position;
    _width = width;
    _anchored = false;
}

bool KxSliderDetent::OnMouseMove(int32_t trackbarPosition, int32_t mouseX)
{
    if (!_anchored) {
        if (trackbarPosition == _position) {
            _anchored = true;
            _anchor = mouseX;
        }
        return false;
    }
    int64_t distance = static_cast<int64_t>(mouseX) - _anchor;
    if (distance < 0) {
        distance = -distance;
    }
    // With width 8 and anchor 100, 93 to 107 are swallowed; width 0 swallows nothing.
    if (distance < _width) {
        return true;
    }
    _anchored = false;
    return false;
}
