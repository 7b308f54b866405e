// The ASIO host peer streams through the device: input contiguous across ring wraps,
// output from the host's rings to the device's render channels, a restart without stale
// input.
#include "device/tests/support/AudioDeviceFixture.h"

namespace {

constexpr uint32_t kQuantumFrames = 48;
constexpr uint32_t kSampleBytes = 3;

class AsioStreaming : public AudioDeviceTest {
  protected:
    void SetUp() override {
        AudioDeviceTest::SetUp();
        for (auto& b : capture)
            b.resize(kQuantumFrames * kSampleBytes);
        for (auto& b : render)
            b.resize(kQuantumFrames * kSampleBytes);
    }

    // One device quantum: channel c carries the counter c * 100 + n, never zero.
    void Quantum() {
        ChannelBufferSet set;
        set.frameCount = kQuantumFrames;
        for (uint32_t c = 0; c < 2; ++c) {
            for (auto& byte : capture[c])
                byte = Pattern(c, deviceBytes[c]++);
            set.inputs[c] = capture[c].data();
            std::fill(render[c].begin(), render[c].end(), 0);
            set.outputs[c] = render[c].data();
        }
        Audio()->RunQuantum(&set, nullptr);
        for (uint32_t c = 0; c < 2; ++c)
            rendered[c].insert(rendered[c].end(), render[c].begin(), render[c].end());
    }
    static uint8_t Pattern(uint32_t channel, uint64_t n) {
        return static_cast<uint8_t>(1 + (n + channel * 100) % 251);
    }

    std::vector<uint8_t> capture[2], render[2], rendered[2];
    uint64_t deviceBytes[2] = {};
};

TEST_F(AsioStreaming, InputReachesTheHostContiguouslyAndOutputReachesTheDevice) {
    auto peer = AttachedHost({{0, 1}, {0, 1}, 64, 24, 48000});
    uint64_t hostBytes[2] = {};
    peer->makeOutput = [&](uint32_t o, std::vector<uint8_t>& half) {
        for (auto& byte : half)
            byte = Pattern(o + 7, hostBytes[o]++);
    };
    ASSERT_EQ(peer->Start(), STATUS_SUCCESS);
    EXPECT_EQ(Audio()->StreamReferences(), 1);
    // 2100 quanta of 144 bytes: the 144000-byte input rings wrap twice.
    for (int q = 0; q < 2100; ++q) {
        Quantum();
        ASSERT_TRUE(peer->Tick());
    }
    EXPECT_EQ(peer->View().Header().wrapCount, 2u);
    for (uint32_t c = 0; c < 2; ++c) {
        ASSERT_EQ(peer->received[c].size(), 2100u * kQuantumFrames * kSampleBytes);
        for (size_t i = 0; i < peer->received[c].size(); ++i)
            ASSERT_EQ(peer->received[c][i], Pattern(c, i)) << "input " << c << " byte " << i;
    }
    // The device plays the host's halves in order once the first lap of the output ring
    // is behind it.
    for (uint32_t c = 0; c < 2; ++c) {
        size_t start = 0;
        while (start < rendered[c].size() && rendered[c][start] == 0)
            ++start;
        ASSERT_LT(start, 4u * 64 * kSampleBytes) << c;
        const size_t played = rendered[c].size() - start;
        ASSERT_GT(played, 250000u);
        for (size_t i = 0; i < played; ++i)
            ASSERT_EQ(rendered[c][start + i], Pattern(c + 7, i)) << "output " << c << " byte " << i;
    }
    ASSERT_EQ(peer->Stop(), STATUS_SUCCESS);
    EXPECT_EQ(Audio()->StreamReferences(), 0);
}

TEST_F(AsioStreaming, RestartDeliversNoStaleInput) {
    auto peer = AttachedHost({{0}, {0}, 64, 24, 48000});
    ASSERT_EQ(peer->Start(), STATUS_SUCCESS);
    for (int q = 0; q < 10; ++q) {
        Quantum();
        peer->Tick();
    }
    // Input the host never took before its stop.
    Quantum();
    Quantum();
    ASSERT_EQ(peer->Stop(), STATUS_SUCCESS);
    peer->received.assign(1, {});
    ASSERT_EQ(peer->Start(), STATUS_SUCCESS);
    EXPECT_EQ(peer->View().Header().inputWritePos, 0u);
    const uint64_t first = deviceBytes[0];
    Quantum();
    ASSERT_TRUE(peer->Tick());
    ASSERT_EQ(peer->received[0].size(), kQuantumFrames * kSampleBytes);
    EXPECT_EQ(peer->received[0][0], Pattern(0, first));
    ASSERT_EQ(peer->Stop(), STATUS_SUCCESS);
}

TEST_F(AsioStreaming, StartTakesThePacketsPerQuantumOfTheHostsBufferAndAppliesTheFormat) {
    auto peer = AttachedHost({{0}, {0}, 512, 24, 48000});
    ASSERT_EQ(peer->Message(IM_ASIO_SET_FORMAT, Words({16, 44100}), 0).status, STATUS_SUCCESS);
    ASSERT_EQ(peer->Start(), STATUS_SUCCESS);
    EXPECT_EQ(Audio()->GetPacketsPerQuantum(), 4);
    EXPECT_EQ(Audio()->Asio()->ActiveSampleRate(), 44100u);
    ASSERT_FALSE(Audio()->designs.empty());
    EXPECT_EQ(Audio()->designs.back().kind, AUDIO_CLIENT_ASIO);
    EXPECT_EQ(Audio()->designs.back().format.bitDepth, 16u);
    ASSERT_EQ(peer->Stop(), STATUS_SUCCESS);
}

TEST_F(AsioStreaming, ConvertersDesignedForBothClientsAtStart) {
    bool asio = false, avStreamDesigned = false;
    for (const auto& design : Audio()->designs) {
        asio = asio || (design.kind == AUDIO_CLIENT_ASIO && design.format.sampleRate == 48000.0f &&
                        design.format.bitDepth == 24);
        avStreamDesigned = avStreamDesigned || (design.kind == AUDIO_CLIENT_AVSTREAM &&
                                                design.format.sampleRate == 44100.0f &&
                                                design.format.bitDepth == 16);
    }
    EXPECT_TRUE(asio);
    EXPECT_TRUE(avStreamDesigned);
}

TEST_F(AsioStreaming, OwnerClosingStopsTheClient) {
    auto peer = AttachedHost({{0}, {0}, 64, 24, 48000});
    ASSERT_EQ(peer->Start(), STATUS_SUCCESS);
    EXPECT_EQ(Audio()->StreamReferences(), 1);
    peer->Close();
    EXPECT_EQ(Audio()->StreamReferences(), 0);
    EXPECT_FALSE(Audio()->Asio()->IsActive());
}

} // namespace
