// Ten simulated hours of a client's render chain: the device's capture at 48000 Hz
// converted to the client rate, handed back as the client's render and converted into
// one 48-frame device quantum at a time, as a stream runs. After its first quanta the
// render side pads no frame and drops none, and the capture side's frame count stays
// where the exact ratio of the rates puts it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "converter/BlockedSampleRateConverter.h"
#include "signal/Pcm.h"
#include "signal/TestSignal.h"

namespace {

constexpr float kDeviceRate = 48000.0f;
constexpr ULONG kQuantum = 48; // one 1-ms quantum
constexpr uint64_t kQuanta = 10ull * 3600 * 1000;
constexpr uint64_t kSettlingQuanta = 20;

template <class Converter>
std::unique_ptr<Converter> Designed(float in, ULONG inBits, float out, ULONG outBits) {
    std::unique_ptr<Converter> converter(new Converter);
    if (!converter->Design(SrcFormat{in, inBits}, SrcFormat{out, outBits}))
        converter.reset();
    return converter;
}

class RenderChainLongRun : public ::testing::TestWithParam<ULONG> {};

TEST_P(RenderChainLongRun, TenHoursPadNothingAfterTheFirstQuantaAndDropNothing) {
    const ULONG clientRate = GetParam();
    auto capture =
        Designed<SampleRateConverter>(kDeviceRate, 24, static_cast<float>(clientRate), 32);
    auto render =
        Designed<BlockedSampleRateConverter>(static_cast<float>(clientRate), 32, kDeviceRate, 24);
    ASSERT_TRUE(capture && render);

    const ULONG clientCapacity = kQuantum * clientRate / 48000 + 2;
    // A 1 kHz tone fits one quantum exactly, so one quantum's worth can be cycled.
    const std::vector<uint8_t> tone = kxsignal::EncodePcm(
        kxsignal::Sine(kQuantum, 1000.0 / 48000, 0.5), kxsignal::PcmEncoding::Int24Packed);
    std::vector<float> client0(clientCapacity), client1(clientCapacity);
    std::vector<uint8_t> device0(kQuantum * 3), device1(kQuantum * 3);

    // Client frames produced so far against the exact count (device frames x rate / 48000),
    // both in units of 1 / 48000 of a client frame: the difference is the converter's
    // fixed start-up latency, and stays put when the phase does not drift.
    uint64_t clientFrames = 0;
    int64_t offsetAtSettling = 0;
    ULONG64 paddedAtSettling = 0;
    for (uint64_t q = 0; q < kQuanta; ++q) {
        ULONG produced = 0;
        ASSERT_TRUE(capture->Process(tone.data(), tone.data(), kQuantum, client0.data(),
                                     client1.data(), clientCapacity, &produced));
        ASSERT_TRUE(render->Process(client0.data(), client1.data(), produced, device0.data(),
                                    device1.data(), kQuantum));
        clientFrames += produced;
        if (q + 1 == kSettlingQuanta) {
            paddedAtSettling = render->PaddedFrames();
            offsetAtSettling = static_cast<int64_t>(clientFrames * 48000) -
                               static_cast<int64_t>((q + 1) * kQuantum * clientRate);
        }
        // Stop at the first pad after settling: one is enough to fail.
        if (q >= kSettlingQuanta && render->PaddedFrames() != paddedAtSettling) {
            ADD_FAILURE() << "padded " << render->PaddedFrames() - paddedAtSettling
                          << " frame(s) at quantum " << q << " (" << q / 60000.0 << " min)";
            break;
        }
    }
    EXPECT_EQ(render->PaddedFrames(), paddedAtSettling);
    EXPECT_EQ(render->DroppedFrames(), 0u);
    EXPECT_EQ(capture->DroppedFrames(), 0u);
    const int64_t offsetAtEnd = static_cast<int64_t>(clientFrames * 48000) -
                                static_cast<int64_t>(kQuanta * kQuantum * clientRate);
    // Within one client frame of where it stood after settling.
    EXPECT_LE(std::llabs(offsetAtEnd - offsetAtSettling), 48000)
        << "capture frames drifted by " << (offsetAtEnd - offsetAtSettling) / 48000.0;
}

INSTANTIATE_TEST_SUITE_P(ClientRates, RenderChainLongRun, ::testing::Values(44100u, 88200u),
                         [](const ::testing::TestParamInfo<ULONG>& info) {
                             return std::to_string(info.param) + "Hz";
                         });

} // namespace
