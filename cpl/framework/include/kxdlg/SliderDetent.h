// The trackbar detent: the thumb sticks at one position until the mouse has
// moved the detent's width away from where it reached it.
#pragma once

#include <cstdint>

class KxSliderDetent {
  public:
    void Set(int32_t position, int32_t width);
    int32_t Position() const { return _position; }
    int32_t Width() const { return _width; }

    // A mouse move at the trackbar's position; true: swallow it.
    bool OnMouseMove(int32_t trackbarPosition, int32_t mouseX);

  private:
    bool _anchored = false;
    int32_t _anchor = 0; // mouse x where the thumb reached the detent
    int32_t _position = 0;
    int32_t _width = 0;
};
