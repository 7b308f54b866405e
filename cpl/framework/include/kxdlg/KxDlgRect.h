// A rectangle in window coordinates, laid out as the platform's RECT.
#pragma once

#include <cstdint>

struct KxDlgRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;

    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool operator==(const KxDlgRect&) const = default;
};
