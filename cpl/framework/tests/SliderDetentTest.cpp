/*
 * Checks the detent that makes a slider stick at one position until the mouse has moved far
 * enough. OnMouseMove takes the slider position and the mouse x and returns true while the slider
 * is to be held; the first move at the detent only records x as the anchor, so the order of calls
 * matters.
 */
#include "kxdlg/SliderDetent.h"

#include <gtest/gtest.h>

namespace {

TEST(SliderDetent, HoldsUntilTheMouseIsTheWidthAway)
{
    KxSliderDetent detent;
    detent.Set(0, 8);
    EXPECT_FALSE(detent.OnMouseMove(0, 100)); // reaches the detent: anchor
    // All are at most 7 pixels from the anchor at 100, on either side.
    for (int32_t x : {101, 104, 107, 93}) {
        EXPECT_TRUE(detent.OnMouseMove(0, x)) << x;
    }
    EXPECT_FALSE(detent.OnMouseMove(0, 108)); // 8 pixels away: released
    EXPECT_FALSE(detent.OnMouseMove(1, 109)); // moving freely
    EXPECT_FALSE(detent.OnMouseMove(0, 50));  // back at the detent: new anchor
    EXPECT_TRUE(detent.OnMouseMove(0, 43));
    EXPECT_FALSE(detent.OnMouseMove(0, 42));
}

TEST(SliderDetent, NoWidthHoldsNothing)
{
    KxSliderDetent detent;
    EXPECT_FALSE(detent.OnMouseMove(0, 10));
    // The second move counts: even at distance 0 from the anchor, a width of 0 must not hold.
    EXPECT_FALSE(detent.OnMouseMove(0, 10));
}

TEST(SliderDetent, AwayFromTheDetentNothingIsHeld)
{
    KxSliderDetent detent;
    detent.Set(3, 8);
    EXPECT_FALSE(detent.OnMouseMove(2, 10));
    EXPECT_FALSE(detent.OnMouseMove(4, 11));
}

TEST(SliderDetent, MouseCoordinatesAtTheLimits)
{
    KxSliderDetent detent;
    detent.Set(0, 8);
    EXPECT_FALSE(detent.OnMouseMove(0, -1)); // a captured mouse left of the window
    EXPECT_TRUE(detent.OnMouseMove(0, -5));
    EXPECT_FALSE(detent.OnMouseMove(0, INT32_MIN));
    // From an anchor at -1 this is 2147483648 pixels, more than int32_t holds.
    EXPECT_FALSE(detent.OnMouseMove(0, INT32_MAX));
    EXPECT_FALSE(detent.OnMouseMove(0, INT32_MIN));
}

TEST(SliderDetent, SettingClearsTheAnchor)
{
    KxSliderDetent detent;
    detent.Set(0, 8);
    EXPECT_FALSE(detent.OnMouseMove(0, 100));
    detent.Set(0, 8);
    // One pixel from the old anchor at 100, this would be held had Set kept it.
    EXPECT_FALSE(detent.OnMouseMove(0, 101)); // anchors anew
    EXPECT_EQ(detent.Position(), 0);
    EXPECT_EQ(detent.Width(), 8);
}

} // namespace
