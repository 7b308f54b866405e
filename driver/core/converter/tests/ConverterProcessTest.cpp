// Block handling of SampleRateConverter::Process: copy-through, latency,
// limits, output capacity and independence from the block sizes.
#include <gtest/gtest.h>

#include <ksim/Faults.h>
#include <ksim/Pool.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "ConverterHarness.h"
#include "converter/WorkHistory.h"
#include "signal/TestSignal.h"

namespace {

using srctest::MakeConverter;
using srctest::StereoPcm;

// The fixed seed makes a failure repeatable. Read as floats, such bytes can form NaNs or huge
// values, which a copy must leave untouched.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(generator());
    return bytes;
}

class CopyThrough : public ::testing::TestWithParam<ULONG> {};

// Equal rate and equal encoding bypass the filter: there is no latency, and the output capacity
// can equal the input length exactly.
TEST_P(CopyThrough, IsABitExactCopy) {
    const ULONG bits = GetParam();
    const ULONG bytes = bits == 16 ? 2 : bits == 24 ? 3 : 4;
    auto converter = MakeConverter<SampleRateConverter>(44100, bits, 44100, bits);
    ASSERT_NE(converter, nullptr);
    // A usual block, the smallest one and the largest accepted one. The count also seeds the data,
    // with one more for channel 1, so swapped channels would show.
    for (ULONG frames : {480u, 1u, 40960u}) {
        std::vector<uint8_t> in0 = RandomBytes(frames * bytes, frames);
        std::vector<uint8_t> in1 = RandomBytes(frames * bytes, frames + 1);
        std::vector<uint8_t> out0(in0.size()), out1(in1.size());
        ULONG produced = 0;
        ASSERT_TRUE(converter->Process(in0.data(), in1.data(), frames, out0.data(), out1.data(),
                                       frames, &produced));
        EXPECT_EQ(produced, frames);
        EXPECT_EQ(out0, in0);
        EXPECT_EQ(out1, in1);
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, CopyThrough, ::testing::Values(16u, 24u, 32u));

struct LatencyCase {
    ULONG inputBits;
    ULONG outputBits;
};

// Equal rates with different encodings, which go through the filter and so have latency, unlike
// the copy-through.
class EqualRatesFiltered : public ::testing::TestWithParam<LatencyCase> {};

TEST_P(EqualRatesFiltered, FirstCallIsEighteenFramesShort) {
    auto converter = MakeConverter<SampleRateConverter>(48000, GetParam().inputBits, 48000,
                                                        GetParam().outputBits);
    ASSERT_NE(converter, nullptr);
    // Sized at 4 bytes per sample, enough for the widest encoding in the cases.
    std::vector<uint8_t> in(480 * 4, 0), out0(482 * 4), out1(482 * 4);
    for (ULONG expected : {462u, 480u, 480u}) {
        ULONG produced = 0;
        ASSERT_TRUE(converter->Process(in.data(), in.data(), 480, out0.data(), out1.data(), 482,
                                       &produced));
        EXPECT_EQ(produced, expected);
    }
    // Reset has to forget the kept history and the position, so the next call is 18 frames short
    // again.
    converter->Reset();
    ULONG produced = 0;
    converter->Process(in.data(), in.data(), 480, out0.data(), out1.data(), 482, &produced);
    EXPECT_EQ(produced, 462u) << "Reset restarts the latency";
}

INSTANTIATE_TEST_SUITE_P(Encodings, EqualRatesFiltered,
                         ::testing::Values(LatencyCase{24, 16}, LatencyCase{16, 24},
                                           LatencyCase{32, 24}, LatencyCase{16, 32}));

// 480 * 44100 / 48000 is exactly 441, but the start-up latency shifts the output grid against the
// blocks, so a call may give one frame more or less.
TEST(ConverterProcess, BlocksOf480At48000To44100AlternateAround441) {
    auto converter = MakeConverter<SampleRateConverter>(48000, 24, 44100, 24);
    ASSERT_NE(converter, nullptr);
    std::vector<uint8_t> in(480 * 3, 0), out0(450 * 3), out1(450 * 3);
    ULONG total = 0;
    for (int call = 0; call < 100; ++call) {
        ULONG produced = 0;
        ASSERT_TRUE(converter->Process(in.data(), in.data(), 480, out0.data(), out1.data(), 450,
                                       &produced));
        // The first call is left out because the latency takes about 16.5 output frames from it,
        // leaving around 424.
        if (call > 0) {
            EXPECT_GE(produced, 440u);
            EXPECT_LE(produced, 442u);
        }
        total += produced;
    }
    // 100 blocks are 44100 output frames less the 18 input frames of latency.
    EXPECT_NEAR(total, 44100.0 - 18 * 44100.0 / 48000, 1.5);
}

// converts tells whether Process should accept a single block of this many frames.
struct LimitCase {
    float inputRate;
    float outputRate;
    ULONG frames;
    bool converts;
};

class ConverterLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ConverterLimits, RefusesBlocksBeyondTheBuffers) {
    const LimitCase& c = GetParam();
    auto converter = MakeConverter<SampleRateConverter>(c.inputRate, 16, c.outputRate, 16);
    ASSERT_NE(converter, nullptr);
    // 41000 frames of output room is more than an accepted block can fill, so a refusal here comes
    // from the block size and not from the capacity.
    std::vector<uint8_t> in(40962 * 2, 0), out0(41000 * 2), out1(41000 * 2);
    // A nonzero start value shows that a refused call sets the count to 0 itself.
    ULONG produced = 12345;
    EXPECT_EQ(converter->Process(in.data(), in.data(), c.frames, out0.data(), out1.data(), 41000,
                                 &produced),
              c.converts);
    if (c.converts) {
        EXPECT_GT(produced, 0u);
    } else {
        EXPECT_EQ(produced, 0u);
    }
}

// Both sides are limited to 40960 frames. At 48000 to 96000 the output decides: 20480 frames make
// 40960, one more makes 40962. At 100 to 3600 the factor is 36, so 1137 frames make 40932 and
// pass, while 1138 make 40968 and fail. Copy-through obeys the same input limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConverterLimits,
    ::testing::Values(LimitCase{48000, 44100, 40960, true}, LimitCase{48000, 44100, 40961, false},
                      LimitCase{48000, 48000, 40961, false}, LimitCase{48000, 96000, 20480, true},
                      LimitCase{48000, 96000, 20481, false}, LimitCase{100, 3600, 1137, true},
                      LimitCase{100, 3600, 1138, false}));

// Passes null for one pointer at a time while the others stay valid, so each check is reached on
// its own. With a valid counter the refusal reports 0 frames.
TEST(ConverterProcess, RefusesNullPointers) {
    auto converter = MakeConverter<SampleRateConverter>(48000, 16, 44100, 16);
    ASSERT_NE(converter, nullptr);
    std::vector<uint8_t> buffer(1024);
    ULONG produced = 7;
    uint8_t* b = buffer.data();
    EXPECT_FALSE(converter->Process(nullptr, b, 10, b, b, 10, &produced));
    EXPECT_EQ(produced, 0u);
    EXPECT_FALSE(converter->Process(b, nullptr, 10, b, b, 10, &produced));
    EXPECT_FALSE(converter->Process(b, b, 10, nullptr, b, 10, &produced));
    EXPECT_FALSE(converter->Process(b, b, 10, b, nullptr, 10, &produced));
    EXPECT_FALSE(converter->Process(b, b, 10, b, b, 10, nullptr));
}

struct CapacityCase {
    float inputRate;
    float outputRate;
    ULONG bits;
    ULONG frames;
    ULONG capacity;
};

class OutputCapacity : public ::testing::TestWithParam<CapacityCase> {};

// Too little room is not an error: Process returns true, fills the capacity exactly and adds the
// rest to DroppedFrames. The guard bytes behind the capacity must keep their 0xEE.
TEST_P(OutputCapacity, IsNeverExceededAndTheRestIsCounted) {
    const CapacityCase& c = GetParam();
    const ULONG bytes = c.bits == 16 ? 2 : c.bits == 24 ? 3 : 4;
    auto converter = MakeConverter<SampleRateConverter>(c.inputRate, c.bits, c.outputRate, c.bits);
    ASSERT_NE(converter, nullptr);
    const size_t guard = 64;
    std::vector<uint8_t> in(c.frames * bytes, 0x11);
    std::vector<uint8_t> out0(c.capacity * bytes + guard, 0xEE), out1 = out0;
    ULONG produced = 0;
    ULONG64 dropped = 0;
    for (int call = 0; call < 3; ++call) {
        ASSERT_TRUE(converter->Process(in.data(), in.data(), c.frames, out0.data(), out1.data(),
                                       c.capacity, &produced));
        EXPECT_EQ(produced, c.capacity);
        for (size_t k = c.capacity * bytes; k < out0.size(); ++k)
            ASSERT_TRUE(out0[k] == 0xEE && out1[k] == 0xEE) << "written past the capacity";
        // The counter accumulates over calls and must grow in each of the three, the first
        // included, although latency shortens that one.
        EXPECT_GT(converter->DroppedFrames(), dropped);
        dropped = converter->DroppedFrames();
    }
}

// Every capacity lies below even the shortened first result. For 3000 frames from 8000 to 96000
// Hz, 36000 less 18 * 12 = 216 leaves 35784, still above 35000. The copy-through case with 479
// loses one frame per call, and capacity 0 must write nothing at all.
INSTANTIATE_TEST_SUITE_P(Cases, OutputCapacity,
                         ::testing::Values(CapacityCase{48000, 44100, 24, 480, 100},
                                           CapacityCase{44100, 48000, 16, 441, 400},
                                           CapacityCase{48000, 48000, 32, 480, 479},
                                           CapacityCase{48000, 48000, 24, 480, 0},
                                           CapacityCase{8000, 96000, 32, 3000, 35000}));

// A NaN or infinity that entered the sums would spread to every output whose window covers it, and
// would survive into later calls through the history.
TEST(ConverterProcess, NonFiniteFloatInputDoesNotPoisonTheStream) {
    auto converter = MakeConverter<SampleRateConverter>(48000, 32, 44100, 32);
    ASSERT_NE(converter, nullptr);
    std::vector<float> in(480, 0.25f), out0(450), out1(450);
    in[10] = std::nanf("");
    in[20] = INFINITY;
    in[30] = -INFINITY;
    std::vector<float> silence(480, 0.0f);
    ULONG produced = 0;
    for (int call = 0; call < 4; ++call) {
        // One block with bad samples, then three of silence, so the later calls show what the
        // history still holds.
        const float* block = call == 0 ? in.data() : silence.data();
        ASSERT_TRUE(
            converter->Process(block, block, 480, out0.data(), out1.data(), 450, &produced));
        for (ULONG k = 0; k < produced; ++k)
            ASSERT_TRUE(std::isfinite(out0[k]) && std::isfinite(out1[k])) << call << " " << k;
    }
    // The buffers now hold the fourth call. Its window reaches back over silence alone, so
    // anything above rounding noise would be left over from the first block.
    for (ULONG k = 0; k < produced; ++k)
        EXPECT_LT(std::fabs(out0[k]), 1e-6f) << "the bad samples have left the history";
}

// frames is the length of the whole stream per channel; blocksA and blocksB are two ways of
// cutting it, each cycled until the stream ends.
struct PartitionCase {
    float inputRate;
    float outputRate;
    size_t frames;
    std::vector<size_t> blocksA;
    std::vector<size_t> blocksB;
};

class BlockPartition : public ::testing::TestWithParam<PartitionCase> {};

// The history carried between calls is exact, so how a stream is cut into
// blocks changes nothing in the output.
TEST_P(BlockPartition, GivesTheSameOutputBitForBit) {
    const PartitionCase& c = GetParam();
    // Each cut needs its own converter, since history and position carry over from call to call.
    auto a = MakeConverter<SampleRateConverter>(c.inputRate, 32, c.outputRate, 32);
    auto b = MakeConverter<SampleRateConverter>(c.inputRate, 32, c.outputRate, 32);
    ASSERT_TRUE(a && b);
    StereoPcm input =
        srctest::Encode(kxsignal::Noise(c.frames, 0.9, 1), kxsignal::Noise(c.frames, 0.9, 2), 32);
    StereoPcm outA = srctest::RunInBlocks(*a, input, 32, 32, c.blocksA);
    StereoPcm outB = srctest::RunInBlocks(*b, input, 32, 32, c.blocksB);
    // Two empty outputs would compare equal and prove nothing.
    ASSERT_GT(outA.channel0.size(), 0u);
    EXPECT_EQ(outA.channel0.size(), outB.channel0.size());
    EXPECT_TRUE(outA.channel0 == outB.channel0);
    EXPECT_TRUE(outA.channel1 == outB.channel1);
}

// One cut uses blocks at or near the largest accepted size, the other mixes in very small ones.
// Sizes next to the rate ratio, such as 11, 12 and 13 for 96000 to 8000 or 35, 36 and 37 for 3600
// to 100, make calls that yield no output or one frame depending on the position.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockPartition,
    ::testing::Values(
        PartitionCase{48000, 44100, 3 * 40960, {40960}, {1, 7, 480, 4096, 36, 37, 38}},
        PartitionCase{44100, 48000, 3 * 37000, {37000}, {441, 1, 2, 3000}},
        PartitionCase{96000, 8000, 3 * 40960, {40960}, {12, 11, 13, 40000, 5}},
        PartitionCase{3600, 100, 4 * 40960, {40960}, {1, 36, 35, 37, 40960, 1000}},
        PartitionCase{100, 3600, 4000, {1137}, {1, 2, 3, 100}},
        PartitionCase{48000, 48000.5f, 2 * 40000, {40000}, {480, 481, 1}}));

// Over every entry position, exit position and block size the converter can
// see, the kept history lies within the samples just written and ends where
// the next block begins.
TEST(WorkHistory, StaysInsideTheWrittenSamples) {
    // Covers blocks shorter than the history, blocks around the filter length and the largest
    // accepted block.
    for (ULONG frames : {1u, 2u, 36u, 37u, 38u, 1000u, 40959u, 40960u}) {
        for (ULONG entry = 1; entry <= kSrcHistoryLength && entry <= frames; ++entry) {
            for (ULONG next = 1; next <= kSrcHistoryLength; ++next) {
                // Positions count from the start of the current block. Taking off its length turns
                // the exit position into the next call's entry, which is next.
                const ULONG exit = frames + next;
                HistoryMove move = PlanHistoryMove(entry, exit, frames);
                // The block is written kSrcHistoryLength - entry samples into the work buffer,
                // right behind the history kept for it. A smaller entry means more history and a
                // later end, so entry 1 with 40960 frames is the tightest case for kSrcWorkLength.
                const ULONG written = kSrcHistoryLength - entry + frames; // one past the block
                ASSERT_LE(move.from + move.count, written) << frames << " " << entry << " " << next;
                ASSERT_LE(written, kSrcWorkLength);
                // The next call will write its block at kSrcHistoryLength - next, so the kept
                // samples must fill exactly the space before that point.
                ASSERT_EQ(move.count, kSrcHistoryLength - next) << "next block starts behind it";
                // When next equals kSrcHistoryLength nothing is kept, and where the move starts
                // does not matter.
                if (move.count > 0) {
                    ASSERT_EQ(move.from + move.count, written) << "the newest samples are kept";
                }
            }
        }
    }
}

} // namespace
