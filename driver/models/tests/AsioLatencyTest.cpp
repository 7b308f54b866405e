// The models' terms of the ASIO latency report.
#include <gtest/gtest.h>

#include "AsioLatency.h"

namespace {

// One row of the table below: the inputs for a product id and the two latencies expected in whole
// frames. what only labels a failure.
struct LatencyCase {
    const char* what;
    USHORT id;
    AsioLatencyInputs inputs;
    ULONG input;
    ULONG output;
};

class LatencyCases : public ::testing::TestWithParam<LatencyCase> {};

// The expected values tell truncation from rounding: the C581 input sum is 200.89 and must give
// 200, not 201.
TEST_P(LatencyCases, AreTheSumsTruncated) {
    const LatencyCase& c = GetParam();
    // The lookup is dereferenced unchecked, so each case must use an id from the table.
    const AsioLatencies latencies = ComputeAsioLatencies(*FindModelRecord(c.id), c.inputs);
    EXPECT_EQ(latencies.input, c.input) << c.what;
    EXPECT_EQ(latencies.output, c.output) << c.what;
}

// {client rate, packets per quantum, buffer frames, transfers, silence head}
INSTANTIATE_TEST_SUITE_P(
    Models, LatencyCases,
    ::testing::Values(
        // 149 x 0.91875 - 7 x 0.91875 + 128 = 258.46; + 44.1 x 3 x 2 = 395.06.
        LatencyCase{"A361, high speed, idle, 44100 Hz", 0xA361, {44100.0f, 2, 128, 3, 0}, 258, 395},
        // 149 - 23 + 128; 126 + 48 x 3 x 2.
        LatencyCase{"A361 at 48000 Hz", 0xA361, {48000.0f, 2, 128, 3, 0}, 254, 414},
        // 133.21875 + 128 + 262; 133.21875 + 264.6 + 262.
        LatencyCase{"9656 adds 262 to both", 0x9656, {44100.0f, 2, 128, 3, 0}, 523, 659},
        // 298 - 20 + 256; 278 + 16 + 96 x 4 x 2.
        LatencyCase{"964E at 96000 Hz", 0x964E, {96000.0f, 2, 256, 4, 16}, 534, 1062},
        // 273.7875 - 18.375 + 256; 255.4125 + 88.2 x 3 x 2.
        LatencyCase{"9646 at 88200 Hz", 0x9646, {88200.0f, 2, 256, 3, 0}, 511, 784},
        // No rate term: 149 + 64; 149 + 48 x 6 x 1.
        LatencyCase{"A368 at 48000 Hz", 0xA368, {48000.0f, 1, 64, 6, 0}, 213, 437},
        // 136.89375 + 64; 136.89375 + 44.1 x 6.
        LatencyCase{"C581 at 44100 Hz", 0xC581, {44100.0f, 1, 64, 6, 0}, 200, 401}));

// The rates sit on both sides of each limit, showing that 48000 and 88200 themselves belong to the
// higher band. The last two ids check terms that their groups inherit: 4 from the 9646 group and 0
// from the A368 group.
TEST(AsioLatency, RateTermsByBand) {
    const ModelRecord& a361 = *FindModelRecord(0xA361);
    EXPECT_EQ(LatencyRateTerm(a361, 44100.0f), 7u);
    EXPECT_EQ(LatencyRateTerm(a361, 47999.0f), 7u);
    EXPECT_EQ(LatencyRateTerm(a361, 48000.0f), 23u);
    EXPECT_EQ(LatencyRateTerm(a361, 88199.0f), 23u);
    EXPECT_EQ(LatencyRateTerm(a361, 88200.0f), 10u);
    EXPECT_EQ(LatencyRateTerm(*FindModelRecord(0x9647), 32000.0f), 4u);
    EXPECT_EQ(LatencyRateTerm(*FindModelRecord(0xC582), 96000.0f), 0u);
}

TEST(AsioLatency, ScalesDeviceFramesToTheClientRate) {
    // 136.89375 has no exact binary form, so this comparison allows a few units of rounding; the
    // doubling to 298 below is exact and can be compared strictly.
    EXPECT_FLOAT_EQ(ScaleToClientRate(149.0f, 44100.0f, 48000.0f), 136.89375f);
    EXPECT_EQ(ScaleToClientRate(149.0f, 96000.0f, 48000.0f), 298.0f);
}

} // namespace
