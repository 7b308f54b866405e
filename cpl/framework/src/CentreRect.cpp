#include "kxdlg/CentreRect.h"

#include <cstdint>

namespace {

// The arithmetic runs in 64 bits and the result is brought back into i32, so
// that rectangles near the i32 limits neither overflow nor wrap.
int32_t Clamp32(int64_t v)
{
    if (v > INT32_MAX) {
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

} // namespace

KxDlgRect CentreRect(const KxDlgRect& window, const KxDlgRect& reference, const KxDlgRect& workArea)
{
    int64_t width = static_cast<int64_t>(window.right) - window.left;
    int64_t height = static_cast<int64_t>(window.bottom) - window.top;
    int64_t refWidth = static_cast<int64_t>(reference.right) - reference.left;
    int64_t refHeight = static_cast<int64_t>(reference.bottom) - reference.top;
    int64_t left = reference.left + (refWidth - width) / 2;
    int64_t top = reference.top + (refHeight - height) / 2;
    if (left + width > workArea.right) {
        left = workArea.right - width;
    }
    if (top + height > workArea.bottom) {
        top = workArea.bottom - height;
    }
    if (left < workArea.left) {
        left = workArea.left;
    }
    if (top < workArea.top) {
        top = workArea.top;
    }
    return {Clamp32(left), Clamp32(top), Clamp32(left + width), Clamp32(top + height)};
}
