// Formats, rates and design of a converter, including failed designs.
#include <gtest/gtest.h>

#include <ksim/Faults.h>
#include <ksim/Pool.h>

#include <memory>
#include <vector>

#include "ConverterHarness.h"

namespace {

using srctest::MakeConverter;

// Each test gets a fresh converter and starts and ends without planned faults. The pool is counted
// around the converter's whole life, so a test that makes a design fail also checks that the
// failure path gives back what it had taken.
class ConverterSetup : public ::testing::Test {
  protected:
    void SetUp() override {
        ksim::SimFaults::Reset();
        // Counted before the converter exists, so that whatever its construction or a design
        // allocates has to be gone again in TearDown.
        _liveAtStart = ksim::SimPool::LiveCount();
        _converter.reset(new SampleRateConverter);
        ASSERT_NE(_converter, nullptr);
    }
    void TearDown() override {
        // The converter goes first: blocks it still held would otherwise be counted as leaked.
        _converter.reset();
        ksim::SimFaults::Reset();
        EXPECT_EQ(ksim::SimPool::LiveCount(), _liveAtStart) << "pool blocks leaked";
    }

    // One stereo frame pair through the converter: whether it converts.
    bool Converts() {
        // Sized for the widest sample, 4 bytes: 64 input frames shared by both channels, and 512
        // output bytes split into two halves of 256, which is 64 frames a channel. From 48000 to
        // 96000 the input is worth about 128 frames, more than that capacity, and true is still
        // expected, so the result tells whether the converter ran and not whether everything
        // fitted.
        std::vector<uint8_t> in(4 * 64, 0), out(4 * 128, 0);
        ULONG frames = 0;
        return _converter->Process(in.data(), in.data(), 64, out.data(), out.data() + 256, 64,
                                   &frames);
    }

    std::unique_ptr<SampleRateConverter> _converter;
    size_t _liveAtStart = 0;
};

struct RateCase {
    float input;
    float output;
    bool accepted;
};

class ConverterRates : public ConverterSetup, public ::testing::WithParamInterface<RateCase> {};

// Both ends of the range belong to it: 100 and 300000 pass, 99 and 300001 do not. The ratio is
// limited as well, to 36 either way. Upwards, 100 x 36 / 3601 is below 1, which would leave a
// whole phase step of 0.
TEST_P(ConverterRates, AcceptsOnlyTheSupportedRange) {
    const RateCase& c = GetParam();
    // Known rates that differ from those of the refused cases, so that a refusal which had stored
    // either rate would show in the getters below.
    ASSERT_TRUE(_converter->SetRates(48000, 44100));
    EXPECT_EQ(_converter->SetRates(c.input, c.output), c.accepted);
    EXPECT_EQ(_converter->InputRate(), c.accepted ? c.input : 48000.0f);
    EXPECT_EQ(_converter->OutputRate(), c.accepted ? c.output : 44100.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConverterRates,
                         ::testing::Values(RateCase{100, 3600, true},  // up by 36: step 1
                                           RateCase{100, 3601, false}, // beyond 36 times up
                                           RateCase{99, 48000, false}, // below the range
                                           RateCase{48000, 300001, false},
                                           RateCase{300000, 300000, true},
                                           RateCase{3600, 100, true},  // down by 36
                                           RateCase{3700, 100, false}, // down by 37
                                           RateCase{300000, 100, false}, RateCase{0, 0, false},
                                           RateCase{-48000, 48000, false}));

TEST_F(ConverterSetup, RatesThatAreNotNumbersAreRefused) {
    // A NaN compares false with everything, so a range check that only looks for values too low or
    // too high would let it pass. Each position is tried with a valid rate on the other side.
    const float nan = __builtin_nanf("");
    EXPECT_FALSE(_converter->SetRates(nan, 48000));
    EXPECT_FALSE(_converter->SetRates(48000, nan));
}

struct FormatCase {
    ULONG inputBits;
    ULONG outputBits;
    bool accepted;
    ULONG inputEncoding; // after the call, from SrcEncodingFloat32 on both sides
    ULONG outputEncoding;
};

class ConverterFormats : public ConverterSetup, public ::testing::WithParamInterface<FormatCase> {};

// The two sides are set independently: with 20 and 16 bits the call fails, yet the output encoding
// becomes Int16 while the input stays as it was. A false result therefore does not mean that
// nothing changed.
TEST_P(ConverterFormats, KeepsEachAcceptedEncoding) {
    const FormatCase& c = GetParam();
    // Float on both sides is the starting point, so a side that refuses its bit depth is
    // recognised by still being Float32.
    ASSERT_TRUE(_converter->SetFormats(32, 32));
    EXPECT_EQ(_converter->SetFormats(c.inputBits, c.outputBits), c.accepted);
    EXPECT_EQ(_converter->InputEncoding(), c.inputEncoding);
    EXPECT_EQ(_converter->OutputEncoding(), c.outputEncoding);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConverterFormats,
    ::testing::Values(FormatCase{16, 24, true, SrcEncodingInt16, SrcEncodingInt24},
                      FormatCase{24, 16, true, SrcEncodingInt24, SrcEncodingInt16},
                      FormatCase{20, 16, false, SrcEncodingFloat32, SrcEncodingInt16},
                      FormatCase{16, 8, false, SrcEncodingInt16, SrcEncodingFloat32},
                      FormatCase{0, 0, false, SrcEncodingFloat32, SrcEncodingFloat32}));

TEST_F(ConverterSetup, IsUselessUntilDesigned) {
    EXPECT_FALSE(_converter->IsDesigned());
    // Processing before a design has to fail cleanly through the return value, as there are no
    // designed taps to filter with.
    EXPECT_FALSE(Converts());
    ASSERT_TRUE(_converter->Design({48000, 32}, {44100, 32}));
    EXPECT_TRUE(_converter->IsDesigned());
    EXPECT_TRUE(Converts());
}

struct RefusedDesign {
    SrcFormat input;
    SrcFormat output;
};

class ConverterRefusedDesign : public ConverterSetup,
                               public ::testing::WithParamInterface<RefusedDesign> {};

TEST_P(ConverterRefusedDesign, LeavesTheConverterUnused) {
    // A working design comes first, so the test shows that a refused one also takes the converter
    // out of use instead of leaving the earlier design running.
    ASSERT_TRUE(_converter->Design({48000, 24}, {44100, 16}));
    EXPECT_FALSE(_converter->Design(GetParam().input, GetParam().output));
    EXPECT_FALSE(_converter->IsDesigned());
    EXPECT_FALSE(Converts());
    EXPECT_EQ(_converter->InputRate(), 48000.0f) << "rates change only with both encodings";
}

// One case for each thing that can be refused: the input depth, the output depth, and a rate out
// of range although both depths are valid.
INSTANTIATE_TEST_SUITE_P(Cases, ConverterRefusedDesign,
                         ::testing::Values(RefusedDesign{{48000, 20}, {48000, 16}},
                                           RefusedDesign{{48000, 24}, {96000, 0}},
                                           RefusedDesign{{48000, 24}, {5000000, 24}}));

TEST_F(ConverterSetup, FailedWorkspaceAllocationKeepsThePrototypeAndReportsFailure) {
    ASSERT_TRUE(_converter->Design({48000, 32}, {44100, 32}));
    // A copy, because Taps() points into the converter and the next design works on that same
    // object.
    std::vector<float> before(_converter->Taps(), _converter->Taps() + kSrcTapCount);

    ksim::SimFaults::FailNth(0, "ExAllocatePool2");
    // The new output rate matters: 96000 calls for a higher cutoff than 44100, so taps computed
    // again would differ from the saved ones and the comparison below would notice.
    EXPECT_FALSE(_converter->Design({48000, 32}, {96000, 32}));
    // Proves that the planned fault fired; without this, a design refused for some other reason
    // would pass for a failed allocation.
    EXPECT_EQ(ksim::SimFaults::Injected(), 1u);
    EXPECT_FALSE(_converter->IsDesigned());
    EXPECT_FALSE(Converts());
    std::vector<float> after(_converter->Taps(), _converter->Taps() + kSrcTapCount);
    EXPECT_EQ(after, before) << "no unwindowed or unscaled taps";

    // With the fault gone the same object must accept the same design, so a failed allocation is
    // not final and needs no new converter.
    ksim::SimFaults::Reset();
    EXPECT_TRUE(_converter->Design({48000, 32}, {96000, 32}));
    EXPECT_TRUE(Converts());
}

// A constant input has to come out at the same level whichever phase computes the output; phases
// with unequal sums would turn it into a ripple as the phase moves.
TEST_F(ConverterSetup, EveryPhaseOfADesignHasUnitDcGain) {
    for (float output : {44100.0f, 48000.0f, 96000.0f, 8000.0f}) {
        ASSERT_TRUE(_converter->Design({48000, 32}, {output, 32})) << output;
        for (ULONG phase = 0; phase < kSrcPhaseCount; ++phase) {
            double sum = 0;
            // The taps of one phase lie kSrcPhaseCount apart. For phase 5 these are taps 5, 41, 77
            // and so on.
            for (ULONG j = 0; j < kSrcTapsPerPhase; ++j)
                sum += _converter->Taps()[kSrcPhaseCount * j + phase];
            // The taps are scaled by their overall sum and not phase by phase, so single phases
            // may miss 1 by a little.
            EXPECT_NEAR(sum, 1.0, 2e-3) << output << " phase " << phase;
        }
    }
}

} // namespace
