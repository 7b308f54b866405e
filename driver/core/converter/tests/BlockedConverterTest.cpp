// The render-side converter: exact blocks, padding, carry and the rate chain
// of a running stream.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "ConverterHarness.h"
#include "signal/Level.h"
#include "signal/SineFit.h"
#include "signal/TestSignal.h"

namespace {

using srctest::MakeConverter;

// The bytes count up from start and wrap at 256, so a copy that is off by a few bytes does not
// compare equal. With starts 1 and 101 the two inputs of the carry test also differ from each
// other at equal offsets.
std::vector<uint8_t> Ramp(size_t bytes, uint8_t start) {
    std::vector<uint8_t> v(bytes);
    for (size_t k = 0; k < bytes; ++k)
        v[k] = static_cast<uint8_t>(start + k);
    return v;
}

// The output rate is fixed at 48000 Hz in the test. outputBits also decides how many frames fit
// into the 24-byte carry.
struct BlockCase {
    float inputRate;
    ULONG inputBits;
    ULONG outputBits;
    // An entry may not exceed 128, the number of frames in the input buffer, and its converted
    // result must fit the 128 frames of room given to the plain converter.
    std::vector<ULONG> inputFrames; // cycled
};

class ExactBlocks : public ::testing::TestWithParam<BlockCase> {};

// Runs a blocked and a plain converter side by side on identical calls. The plain one shows how
// many frames the conversion really yields; the blocked one must turn that uneven flow into
// exactly 48 frames per call.
TEST_P(ExactBlocks, FillsEveryBlockAndNeverWritesPastIt) {
    const BlockCase& c = GetParam();
    const ULONG inBytes = c.inputBits == 16 ? 2 : c.inputBits == 24 ? 3 : 4;
    const ULONG outBytes = c.outputBits == 16 ? 2 : c.outputBits == 24 ? 3 : 4;
    auto converter =
        MakeConverter<BlockedSampleRateConverter>(c.inputRate, c.inputBits, 48000, c.outputBits);
    ASSERT_NE(converter, nullptr);
    const ULONG block = 48;
    // These bytes lie behind the block and are prefilled with 0xEE, so a write past the 48th frame
    // changes the pattern.
    const size_t guard = 64;
    std::vector<uint8_t> in =
        srctest::Encode(kxsignal::Sine(128, 0.01, 0.5), {}, c.inputBits).channel0;
    ASSERT_EQ(in.size(), 128u * inBytes);
    // The same stream through the plain converter gives the frame count that
    // padding, carry and drops must account for.
    auto plain = MakeConverter<SampleRateConverter>(c.inputRate, c.inputBits, 48000, c.outputBits);
    ASSERT_NE(plain, nullptr);
    std::vector<uint8_t> plainOut(4 * 256);
    ULONG64 plainFrames = 0;
    const int calls = 300;
    for (int call = 0; call < calls; ++call) {
        ULONG frames = c.inputFrames[call % c.inputFrames.size()];
        std::vector<uint8_t> out0(block * outBytes + guard, 0xEE), out1 = out0;
        converter->Process(in.data(), in.data(), frames, out0.data(), out1.data(), block);
        for (size_t k = block * outBytes; k < out0.size(); ++k)
            ASSERT_TRUE(out0[k] == 0xEE && out1[k] == 0xEE) << "call " << call;
        // The carry is limited in bytes, so its frame limit depends on the encoding: 12 frames at
        // 16 bits, 8 at 24 bits and 6 at 32 bits.
        ASSERT_LE(converter->CarryFrames(), 24 / outBytes);
        ULONG produced = 0;
        // One buffer serves both channels: 1024 bytes split into halves of 512, each holding 128
        // frames of up to 4 bytes. Both converters keep state between calls, so they must see the
        // same frame counts in the same order.
        ASSERT_TRUE(plain->Process(in.data(), in.data(), frames, plainOut.data(),
                                   plainOut.data() + 4 * 128, 128, &produced));
        plainFrames += produced;
    }
    // Balance of frames over the run: what the conversion yielded plus the zeros added equals what
    // was delivered, dropped or is still carried.
    EXPECT_EQ(plainFrames + converter->PaddedFrames(),
              ULONG64{calls} * block + converter->DroppedFrames() + converter->CarryFrames());
}

// The cycles cover matched, surplus and short input. The first feeds 441 frames per ten calls,
// just enough for 480 out. In {48, 60, 40, 48} at 32 bits, the 60 leaves 12 over: 6 are carried
// and 6 dropped, then 40 + 6 = 46 needs 2 zeros. In {50, 49, 48, 0} the carry grows to 2, then 3,
// stays at 3, and the empty call emits those 3 behind 45 zeros; 147 + 45 = 192 = 4 * 48.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExactBlocks,
    ::testing::Values(BlockCase{44100, 32, 24, {44, 44, 44, 44, 44, 44, 44, 44, 44, 45}},
                      BlockCase{96000, 32, 24, {96, 97, 95}},
                      BlockCase{44100, 16, 16, {44, 60, 30, 45}},
                      BlockCase{48000, 32, 32, {48, 60, 40, 48}},  // copy-through
                      BlockCase{48000, 24, 24, {50, 49, 48, 0}})); // copy-through

TEST(BlockedConverter, ShortResultIsRightAlignedBehindZeros) {
    // Equal rates, another encoding: the first call is 18 frames short.
    auto blocked = MakeConverter<BlockedSampleRateConverter>(48000, 24, 48000, 16);
    auto plain = MakeConverter<SampleRateConverter>(48000, 24, 48000, 16);
    ASSERT_TRUE(blocked && plain);
    std::vector<uint8_t> in = srctest::Encode(kxsignal::Sine(480, 0.01, 0.5), {}, 24).channel0;
    std::vector<uint8_t> out0(480 * 2), out1(480 * 2), ref0(480 * 2), ref1(480 * 2);
    ULONG produced = 0;
    ASSERT_TRUE(blocked->Process(in.data(), in.data(), 480, out0.data(), out1.data(), 480));
    ASSERT_TRUE(
        plain->Process(in.data(), in.data(), 480, ref0.data(), ref1.data(), 480, &produced));
    // The filter holds back 18 frames at the start, so 480 - 18 = 462 come out. The blocked
    // converter has to fill the same gap with padding.
    ASSERT_EQ(produced, 462u);
    EXPECT_EQ(blocked->PaddedFrames(), 18u);
    EXPECT_TRUE(kxsignal::IsZeroBytes({out0.data(), 18 * 2}));
    // The 462 real frames sit at the end of the block, 36 bytes in. Zeros in front keep the signal
    // contiguous with the next block; zeros at the end would cut a gap into it.
    EXPECT_TRUE(std::equal(ref0.begin(), ref0.begin() + 462 * 2, out0.begin() + 18 * 2));
    EXPECT_TRUE(std::equal(ref1.begin(), ref1.begin() + 462 * 2, out1.begin() + 18 * 2));
}

// Rate and encoding are equal on both sides, so input is copied through and the output can be
// compared with it byte for byte.
TEST(BlockedConverter, CarriesUpTo24BytesOfSurplusAndDropsTheRest) {
    auto converter = MakeConverter<BlockedSampleRateConverter>(48000, 24, 48000, 24);
    ASSERT_NE(converter, nullptr);
    std::vector<uint8_t> first = Ramp(490 * 3, 1), second = Ramp(480 * 3, 101);
    std::vector<uint8_t> out0(480 * 3), out1(480 * 3);

    ASSERT_TRUE(converter->Process(first.data(), first.data(), 490, out0.data(), out1.data(), 480));
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 480 * 3, out0.begin()));
    // 490 frames for a block of 480 leave 10 over. The oldest 8 are kept and the newest 2 are
    // dropped.
    EXPECT_EQ(converter->CarryFrames(), 8u) << "24 bytes of 3-byte samples";
    EXPECT_EQ(converter->DroppedFrames(), 2u);

    ASSERT_TRUE(
        converter->Process(second.data(), second.data(), 480, out0.data(), out1.data(), 480));
    // The carry goes out ahead of new input: 8 old frames, then 472 of the 480 new ones. The last
    // 8 of the new block become the next carry, so a full carry persists while input and output
    // run at the same pace.
    EXPECT_TRUE(std::equal(first.begin() + 480 * 3, first.begin() + 488 * 3, out0.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.begin() + 472 * 3, out0.begin() + 8 * 3));
    EXPECT_EQ(converter->CarryFrames(), 8u);
    EXPECT_EQ(converter->PaddedFrames(), 0u);
}

// The carry can outlast a block. Samples 8 to 13 are carried, the first block of 4 takes 8 to 11,
// and the second has just 12 and 13 left, placed behind two zeros. A call with 0 input frames is
// valid and drains the carry.
TEST(BlockedConverter, ABlockSmallerThanTheCarryTakesItInOrder) {
    auto converter = MakeConverter<BlockedSampleRateConverter>(48000, 32, 48000, 32);
    ASSERT_NE(converter, nullptr);
    std::vector<float> in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    std::vector<float> out(10, -1.0f), other(10);
    ASSERT_TRUE(converter->Process(in.data(), in.data(), 13, out.data(), other.data(), 7));
    EXPECT_EQ(converter->CarryFrames(), 6u); // 24 bytes of floats; 13 dropped
    ASSERT_TRUE(converter->Process(in.data(), in.data(), 0, out.data(), other.data(), 4));
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), (std::vector<float>{8, 9, 10, 11}));
    ASSERT_TRUE(converter->Process(in.data(), in.data(), 0, out.data(), other.data(), 4));
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), (std::vector<float>{0, 0, 12, 13}));
    EXPECT_EQ(converter->CarryFrames(), 0u);
}

// A refused block still has to fill the output, because a running stream needs its 48000 Hz block
// either way. The call returns false, yet the carried frames come out instead of being lost.
TEST(BlockedConverter, RefusedBlockEmitsTheCarryBehindZeros) {
    auto converter = MakeConverter<BlockedSampleRateConverter>(48000, 32, 48000, 32);
    ASSERT_NE(converter, nullptr);
    // 40961 frames is one more than the converter accepts in a call. Samples 480 and 481, with the
    // distinct values 0.25 and 0.5, are the ones left over from the first call of 482.
    std::vector<float> in(40961, 0.5f);
    in[480] = 0.25f;
    std::vector<float> out0(480), out1(480);
    ASSERT_TRUE(converter->Process(in.data(), in.data(), 482, out0.data(), out1.data(), 480));
    EXPECT_EQ(converter->CarryFrames(), 2u);
    EXPECT_FALSE(converter->Process(in.data(), in.data(), 40961, out0.data(), out1.data(), 480));
    EXPECT_TRUE(kxsignal::IsSilent(std::vector<double>(out0.begin(), out0.begin() + 478)));
    EXPECT_EQ(out0[478], 0.25f);
    EXPECT_EQ(out0[479], 0.5f);
    EXPECT_EQ(converter->CarryFrames(), 0u);
}

TEST(BlockedConverter, WithoutADesignWritesZerosAndReportsIt) {
    // Built directly because MakeConverter would run Design. The buffers start at 0x77, so zeros
    // afterwards prove that Process wrote them despite returning false.
    std::unique_ptr<BlockedSampleRateConverter> converter(new BlockedSampleRateConverter);
    ASSERT_NE(converter, nullptr);
    std::vector<uint8_t> in(480 * 2, 0x55), out0(480 * 2, 0x77), out1(480 * 2, 0x77);
    EXPECT_FALSE(converter->Process(in.data(), in.data(), 480, out0.data(), out1.data(), 480));
    EXPECT_TRUE(kxsignal::IsZeroBytes(out0));
    EXPECT_TRUE(kxsignal::IsZeroBytes(out1));
    // A null output channel is refused as well, without a crash.
    EXPECT_FALSE(converter->Process(in.data(), in.data(), 480, nullptr, out1.data(), 480));
}

struct ChainCase {
    float clientRate;
    double minSnr; // of a 1 kHz tone after both conversions
};

class RateChain : public ::testing::TestWithParam<ChainCase> {};

// Device 48000 Hz, 24-bit -> client rate, float -> back to 48000 Hz, 24-bit,
// one 48-frame quantum at a time, as a stream runs: after its first quanta
// the render side neither pads nor drops.
TEST_P(RateChain, NeverPadsOrDropsAfterItsFirstQuanta) {
    const float clientRate = GetParam().clientRate;
    auto capture = MakeConverter<SampleRateConverter>(48000, 24, clientRate, 32);
    auto render = MakeConverter<BlockedSampleRateConverter>(clientRate, 32, 48000, 24);
    ASSERT_TRUE(capture && render);
    const ULONG quantum = 48;
    const int quanta = 20000;
    const int settling = 20;
    // Room for the quantum at the client rate, cut to a whole number, plus 2 for rounding: 48 *
    // 44100 / 48000 = 44.1 gives 44 + 2 = 46 frames.
    const ULONG clientCapacity = static_cast<ULONG>(quantum * clientRate / 48000) + 2;
    const double f = 1000.0 / 48000;
    // A tone whose period fits the quantum pattern exactly, so one quantum's
    // worth can be cycled.
    std::vector<uint8_t> tone = srctest::Encode(kxsignal::Sine(quantum, f, 0.5), {}, 24).channel0;
    std::vector<float> client0(clientCapacity), client1(clientCapacity);
    std::vector<uint8_t> device0(quantum * 3), device1(quantum * 3);
    std::vector<uint8_t> tail;
    ULONG64 paddedAfterSettling = 0, droppedAfterSettling = 0;
    for (int q = 0; q < quanta; ++q) {
        ULONG clientFrames = 0;
        ASSERT_TRUE(capture->Process(tone.data(), tone.data(), quantum, client0.data(),
                                     client1.data(), clientCapacity, &clientFrames));
        // The capture side's frame count changes from call to call, averaging 44.1 at 44100 Hz,
        // and goes straight to the render side. The carry of up to 8 frames has to absorb that
        // variation.
        ASSERT_TRUE(render->Process(client0.data(), client1.data(), clientFrames, device0.data(),
                                    device1.data(), quantum));
        // Start-up padding from the filters' latency is allowed, so the counters are sampled here,
        // after 21 calls. The remaining 19979 calls must leave both unchanged.
        if (q == settling) {
            paddedAfterSettling = render->PaddedFrames();
            droppedAfterSettling = render->DroppedFrames();
        }
        // Keeps the last 200 quanta, 9600 frames or 200 whole periods of the tone, long after the
        // start-up transient.
        if (q >= quanta - 200)
            tail.insert(tail.end(), device0.begin(), device0.end());
    }
    // Confirms that clientCapacity was large enough, so a later loss could not have begun on the
    // capture side.
    EXPECT_EQ(capture->DroppedFrames(), 0u);
    EXPECT_EQ(render->PaddedFrames(), paddedAfterSettling) << "padded after the first quanta";
    EXPECT_EQ(render->DroppedFrames(), droppedAfterSettling) << "dropped after the first quanta";
    kxsignal::SineFitResult fit =
        kxsignal::FitSine(kxsignal::DecodePcm(tail, kxsignal::PcmEncoding::Int24Packed), f);
    ASSERT_TRUE(fit.valid);
    EXPECT_GE(fit.snrDb, GetParam().minSnr);
}

INSTANTIATE_TEST_SUITE_P(ClientRates, RateChain,
                         ::testing::Values(ChainCase{44100, 105}, ChainCase{96000, 130},
                                           ChainCase{32000, 104}));

} // namespace
