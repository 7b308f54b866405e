/*
 * Runs CentreRect over a table of rectangles: plain centring, rounding, pushing back into the work
 * area and the int32 limits.
 */
#include "kxdlg/CentreRect.h"

#include <gtest/gtest.h>

namespace {

// The three inputs of one call and the whole rectangle expected, so a changed size fails as well
// as a wrong place.
struct Case {
    const char* what;
    KxDlgRect window;
    KxDlgRect reference;
    KxDlgRect work;
    KxDlgRect expected;
};

const KxDlgRect kScreen{0, 0, 1280, 1000};

// In the row pushed back from the right and bottom, centring gives left 1200 + (80 - 200) / 2 =
// 1140; the right edge 1340 passes 1280, so left becomes 1080. An odd difference such as 400 - 201
// = 199 halves to 99.
const Case kCases[] = {
    {"centred on the reference", {0, 0, 200, 100}, {100, 100, 500, 300}, kScreen, {200, 150, 400, 250}},
    {"odd differences round towards zero", {0, 0, 201, 101}, {0, 0, 400, 300}, kScreen, {99, 99, 300, 200}},
    {"larger than the reference", {0, 0, 400, 300}, {100, 100, 200, 200}, kScreen, {0, 0, 400, 300}},
    {"pushed back from the right and bottom", {0, 0, 200, 200}, {1200, 950, 1280, 1000}, kScreen, {1080, 800, 1280, 1000}},
    {"left and top win when it is larger than the work area", {0, 0, 2000, 1200}, kScreen, kScreen, {0, 0, 2000, 1200}},
    {"work area not at the origin", {0, 0, 100, 100}, {-500, -500, -400, -400}, {-1280, 0, 0, 1024}, {-500, 0, -400, 100}},
    {"size kept", {10, 20, 110, 70}, {0, 0, 100, 50}, kScreen, {0, 0, 100, 50}},
    {"i32 limits do not wrap", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, kScreen, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
     {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}},
};

TEST(CentreRect, PlacesInsideTheWorkArea)
{
    for (const Case& c : kCases) {
        KxDlgRect r = CentreRect(c.window, c.reference, c.work);
        EXPECT_EQ(r, c.expected) << c.what << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
}

} // namespace
