// Streaming allocates nothing: with the ASIO client at 48000/24 and the AVStream client at
// 44100/16 both running, the pool's allocation count stands still after the start.
#include <gtest/gtest.h>

#include <cstdio>

#include "demo/AsioSession.h"
#include "ksim/Pool.h"

namespace {

class StreamingAllocation : public ::testing::TestWithParam<std::pair<uint16_t, int>> {};

TEST_P(StreamingAllocation, ThePoolCounterStandsStillWhileBothClientsStream) {
    demo::SessionConfig config;
    config.productId = GetParam().first;
    config.packetsPerQuantum = GetParam().second;
    config.bufferFrames = 64u << (config.packetsPerQuantum - 1);
    config.avStreamRate = 44100;
    config.avStreamBits = 16;
    demo::AsioSession session(config);
    std::string error;
    ASSERT_TRUE(session.Begin(&error)) << error;
    ASSERT_TRUE(session.Start(&error)) << error;
    session.Run(0.25); // the first quanta
    const size_t before = ksim::SimPool::AllocationCount();
    const uint64_t framesBefore = session.HostInputFrames();
    session.Run(2.0);
    const size_t after = ksim::SimPool::AllocationCount();
    EXPECT_GT(session.HostInputFrames(), framesBefore + 48000) << "the host got no input";
    EXPECT_EQ(after, before) << "pool allocations while streaming";
    EXPECT_TRUE(session.Stop(&error)) << error;
}

std::string CaseName(const ::testing::TestParamInfo<std::pair<uint16_t, int>>& info) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X_ppq%d", info.param.first, info.param.second);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    EveryModel, StreamingAllocation,
    ::testing::Values(std::pair<uint16_t, int>{0xA361, 1}, std::pair<uint16_t, int>{0xA361, 6},
                      std::pair<uint16_t, int>{0x964E, 1}, std::pair<uint16_t, int>{0x964E, 6},
                      std::pair<uint16_t, int>{0x9656, 1}, std::pair<uint16_t, int>{0x9656, 6},
                      std::pair<uint16_t, int>{0x9646, 1}, std::pair<uint16_t, int>{0x9646, 6},
                      std::pair<uint16_t, int>{0x9647, 1}, std::pair<uint16_t, int>{0x9647, 6},
                      std::pair<uint16_t, int>{0xA368, 1}, std::pair<uint16_t, int>{0xA368, 6},
                      std::pair<uint16_t, int>{0xC581, 1}, std::pair<uint16_t, int>{0xC581, 6}),
    CaseName);

} // namespace
