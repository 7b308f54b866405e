/*
 * Checks the level functions against values worked out by hand, and the edge cases around them: an
 * empty block, near silence, NaN and raw zero bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "signal/Level.h"
#include "signal/TestSignal.h"

namespace kxsignal {
namespace {

TEST(Level, SineLevels) {
    // The block holds 1000 whole cycles, so its RMS is amplitude / sqrt(2): 0.5 gives -6.0206 dB
    // and the root takes off another 3.0103.
    std::vector<double> x = Sine(48000, 1000.0 / 48000, 0.5);
    EXPECT_NEAR(RmsDb(x), -6.0206 - 3.0103, 1e-3);
    EXPECT_NEAR(PeakDb(x), -6.0206, 1e-3);
    // Measured relative to 0.5, the amplitude term cancels.
    EXPECT_NEAR(RmsDb(x, 0.5), -3.0103, 1e-3);
}

TEST(Level, DbConversions) {
    EXPECT_NEAR(AmplitudeToDb(0.1), -20.0, 1e-12);
    EXPECT_NEAR(DbToAmplitude(-6.0206), 0.5, 1e-4);
    EXPECT_TRUE(std::isinf(AmplitudeToDb(0.0)) && AmplitudeToDb(0.0) < 0);
    std::vector<double> none;
    EXPECT_TRUE(std::isinf(RmsDb(none)));
}

TEST(Level, Silence) {
    std::vector<double> zeros(100, 0.0);
    std::vector<double> faint(100, 1e-9);
    faint[50] = -2e-6;
    EXPECT_TRUE(IsSilent(zeros));
    EXPECT_FALSE(IsSilent(faint));
    // The largest magnitude equals the limit here, and that still counts as silent.
    EXPECT_TRUE(IsSilent(faint, 2e-6));
    // A NaN must not pass as silence, however wide the limit.
    faint[10] = std::nan("");
    EXPECT_FALSE(IsSilent(faint, 1.0));
}

TEST(Level, ZeroBytes) {
    std::vector<uint8_t> bytes(64, 0);
    EXPECT_TRUE(IsZeroBytes(bytes));
    bytes[63] = 1;
    EXPECT_FALSE(IsZeroBytes(bytes));
}

} // namespace
} // namespace kxsignal
