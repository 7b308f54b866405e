// The kernel code's own sine and cosine against the C library's.
#include <gtest/gtest.h>

#include <cmath>

#include "primitives/KernelMath.h"

namespace {

TEST(KernelMath, SineAndCosineMatchTheLibraryOverTheFilterDesignRange) {
    // The designs use arguments up to a few hundred radians.
    for (double x = -800.0; x <= 800.0; x += 0.0137) {
        ASSERT_NEAR(KxSine(x), std::sin(x), 1e-12) << x;
        ASSERT_NEAR(KxCosine(x), std::cos(x), 1e-12) << x;
    }
}

TEST(KernelMath, ExactPointsAndSymmetry) {
    const double pi = 3.14159265358979323846;
    EXPECT_EQ(KxSine(0.0), 0.0);
    EXPECT_EQ(KxCosine(0.0), 1.0);
    EXPECT_NEAR(KxSine(pi / 2), 1.0, 1e-16);
    EXPECT_NEAR(KxCosine(pi), -1.0, 1e-16);
    for (double x : {0.1, 1.0, 2.5, 100.0})
        EXPECT_EQ(KxSine(-x), -KxSine(x)) << x;
}

} // namespace
