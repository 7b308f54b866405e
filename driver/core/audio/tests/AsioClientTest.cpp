#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <kx/KxCallbackMessages.h>

#include "audio/AsioClient.h"
#include "audio/tests/FakeClientDevice.h"
#include "simmachine/peers/AsioAreaLayout.h"

namespace {

constexpr uint32_t kBits = 24;
constexpr uint32_t kSampleBytes = kBits / 8;

class AsioClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        area.assign(kAsioAreaSize, 0);
        client = std::make_unique<AsioClient>(device);
        client->Initialize();
    }

    void LayOut(const simm::AsioLayoutRequest& request) {
        ASSERT_TRUE(simm::LayOutAsioArea(area.data(), area.size(), request));
    }
    LONG Attach() { return client->AttachSharedBuffer(area.data(), kAsioAreaSize); }
    simm::AsioArea View() { return simm::AsioArea(area.data()); }

    // One quantum of frames on device channels 0 and 1 (inputs: a running counter).
    void Quantum(uint32_t frames) {
        ChannelBufferSet set;
        set.frameCount = frames;
        input.assign(frames * kSampleBytes, 0);
        for (auto& byte : input)
            byte = static_cast<uint8_t>(counter++);
        output0.assign(frames * kSampleBytes, 0xEE);
        set.inputs[0] = input.data();
        set.outputs[0] = output0.data();
        ASSERT_TRUE(client->ProcessQuantum(&set));
    }

    FakeClientDevice device;
    std::vector<uint8_t> area;
    std::unique_ptr<AsioClient> client;
    std::vector<uint8_t> input, output0;
    uint32_t counter = 0;
};

TEST_F(AsioClientTest, ConvertersDesignedAtTheInitialFormat) {
    ASSERT_EQ(device.designs.size(), 1u);
    EXPECT_EQ(device.designs[0].kind, AUDIO_CLIENT_ASIO);
    EXPECT_EQ(device.designs[0].format.bitDepth, 24u);
    EXPECT_EQ(device.designs[0].format.sampleRate, 48000.0f);
}

TEST_F(AsioClientTest, AttachFillsKernelRecordsAndResetsDeviceWords) {
    LayOut({{0, 1}, {0}, 512, kBits, 48000});
    simm::AsioArea view = View();
    view.SetWord(offsetof(AsioBufferHeader, inputWritePos), 77);
    view.SetWord(offsetof(AsioBufferHeader, wrapCount), 5);
    device.activePackets = 3;
    ASSERT_EQ(Attach(), 0);
    const AsioBufferHeader h = view.Header();
    EXPECT_EQ(h.devicePacketsPerQuantum, 3u);
    EXPECT_EQ(h.inputWritePos, 0u);
    EXPECT_EQ(h.wrapCount, 0u);
    EXPECT_EQ(uint64_t{h.wrapTime}, 0u);
    const AsioKernelChannelRecord in1 = view.KernelRecord(1);
    const uint32_t expectedIn[7] = {512, 1536, 3072, 1536, 48000, 144000, 0};
    for (int w = 0; w < 7; ++w)
        EXPECT_EQ(in1.word[w], expectedIn[w]) << w;
    const AsioKernelChannelRecord out0 = view.KernelRecord(2);
    EXPECT_EQ(out0.word[0], 2048u);
    EXPECT_EQ(out0.word[1], 6144u);
    EXPECT_EQ(out0.word[2], 6144u);
    EXPECT_EQ(out0.word[3], 1536u);
}

struct RefusedLayout {
    const char* name;
    std::function<void(simm::AsioArea&)> spoil;
};

class AsioAttachRefusal : public AsioClientTest,
                          public ::testing::WithParamInterface<RefusedLayout> {};

TEST_P(AsioAttachRefusal, RefusedWithNothingWritten) {
    LayOut({{0, 1}, {0, 1}, 256, kBits, 48000});
    simm::AsioArea view = View();
    GetParam().spoil(view);
    const std::vector<uint8_t> before = area;
    EXPECT_EQ(Attach(), kAudioClientFailed);
    EXPECT_FALSE(client->IsAttached());
    EXPECT_TRUE(area == before);
    // Its quanta move nothing.
    ChannelBufferSet set;
    set.frameCount = 48;
    EXPECT_FALSE(client->ProcessQuantum(&set));
}

AsioBufferHeader With(const simm::AsioArea& view, std::function<void(AsioBufferHeader&)> change) {
    AsioBufferHeader h = view.Header();
    change(h);
    return h;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AsioAttachRefusal,
    ::testing::Values(
        RefusedLayout{"VersionTwo",
                      [](simm::AsioArea& v) {
                          v.SetHeader(With(v, [](AsioBufferHeader& h) { h.version = 2; }));
                      }},
        RefusedLayout{"TooManyChannels",
                      [](simm::AsioArea& v) {
                          v.SetHeader(With(v, [](AsioBufferHeader& h) { h.outputCount = 185; }));
                      }},
        RefusedLayout{"NoFrames",
                      [](simm::AsioArea& v) {
                          v.SetHeader(With(v, [](AsioBufferHeader& h) { h.bufferFrames = 0; }));
                      }},
        RefusedLayout{"DescriptorsBeyondTheArea",
                      [](simm::AsioArea& v) {
                          v.SetHeader(With(v, [](AsioBufferHeader& h) {
                              h.outputDescOffset = kAsioAreaSize - 40;
                          }));
                      }},
        RefusedLayout{"KernelRecordsBeyondTheArea",
                      [](simm::AsioArea& v) {
                          v.SetHeader(With(v, [](AsioBufferHeader& h) {
                              h.kernelRecordOffset = 0xFFFFFFF0;
                          }));
                      }},
        RefusedLayout{"KernelRecordsOverTheHeader",
                      [](simm::AsioArea& v) {
                          v.SetHeader(With(v, [](AsioBufferHeader& h) { h.kernelRecordOffset = 8; }));
                      }},
        RefusedLayout{"InputRingPastTheEnd",
                      [](simm::AsioArea& v) {
                          auto d = v.Input(1);
                          d.ringOffset = kAsioAreaSize - 100;
                          v.SetInput(1, d);
                      }},
        RefusedLayout{"InputRingWrapsTheAddressRange",
                      [](simm::AsioArea& v) {
                          auto d = v.Input(0);
                          d.ringOffset = 0x800000;
                          d.ringBytes = 0xFFFFFF00;
                          v.SetInput(0, d);
                      }},
        RefusedLayout{"EmptyInputRing",
                      [](simm::AsioArea& v) {
                          auto d = v.Input(0);
                          d.ringBytes = 0;
                          v.SetInput(0, d);
                      }},
        RefusedLayout{"ChannelBeyondTheDevice",
                      [](simm::AsioArea& v) {
                          auto d = v.Output(1);
                          d.channel = 20;
                          v.SetOutput(1, d);
                      }},
        RefusedLayout{"OutputRingSmallerThanAHalf",
                      [](simm::AsioArea& v) {
                          auto d = v.Output(0);
                          d.ringBytes = 100;
                          v.SetOutput(0, d);
                      }}),
    [](const auto& info) { return info.param.name; });

TEST_F(AsioClientTest, InputArrivesContiguouslyAcrossRingWraps) {
    LayOut({{0}, {}, 64, kBits, 48000});
    ASSERT_EQ(Attach(), 0);
    ASSERT_EQ(client->Start(), STATUS_SUCCESS);
    simm::AsioArea view = View();
    std::vector<std::vector<uint8_t>> received;
    // 48 frames a quantum: 1000 quanta fill the 144000-byte ring exactly.
    for (int q = 0; q < 2500; ++q) {
        device.time = q;
        Quantum(48);
        ASSERT_TRUE(view.TakeInput(received));
        if (q == 999) {
            EXPECT_EQ(view.Header().inputWritePos, 0u);
            EXPECT_EQ(view.Header().wrapCount, 1u);
            EXPECT_EQ(uint64_t{view.Header().wrapTime}, 999u);
        }
    }
    EXPECT_EQ(view.Header().wrapCount, 2u);
    ASSERT_EQ(received[0].size(), 2500u * 48 * kSampleBytes);
    for (size_t i = 0; i < received[0].size(); ++i)
        ASSERT_EQ(received[0][i], static_cast<uint8_t>(i)) << i;
}

TEST_F(AsioClientTest, QuantumStraddlingTheRingEndIsSplit) {
    LayOut({{0}, {}, 64, kBits, 48000});
    ASSERT_EQ(Attach(), 0);
    ASSERT_EQ(client->Start(), STATUS_SUCCESS);
    simm::AsioArea view = View();
    std::vector<std::vector<uint8_t>> received;
    // 7 frames (21 bytes) do not divide the ring.
    for (int q = 0; q < 7000; ++q) {
        Quantum(7);
        if (q % 3 == 0)
            view.TakeInput(received);
    }
    view.TakeInput(received);
    EXPECT_EQ(view.Header().wrapCount, 1u);
    EXPECT_EQ(view.Header().inputWritePos, (7000u * 21) % 144000);
    ASSERT_EQ(received[0].size(), 7000u * 21);
    for (size_t i = 0; i < received[0].size(); ++i)
        ASSERT_EQ(received[0][i], static_cast<uint8_t>(i)) << i;
}

TEST_F(AsioClientTest, HostOutputReachesTheDeviceFromTheReadPosition) {
    LayOut({{0}, {0}, 64, kBits, 48000});
    ASSERT_EQ(Attach(), 0);
    ASSERT_EQ(client->Start(), STATUS_SUCCESS);
    simm::AsioArea view = View();
    const uint32_t half = 64 * kSampleBytes;
    for (uint32_t h = 0; h < 4; ++h) {
        std::vector<uint8_t> bytes(half, static_cast<uint8_t>(0x10 + h));
        view.PutOutput(0, bytes.data());
    }
    // The read position starts one half in: halves 1, 2, 3, then 0.
    for (uint32_t q = 0; q < 4; ++q) {
        Quantum(64);
        for (uint8_t byte : output0)
            ASSERT_EQ(byte, 0x10 + (q + 1) % 4) << q;
    }
}

TEST_F(AsioClientTest, FirstQuantumMeasuresTheOutputQueueOnce) {
    LayOut({{0}, {0}, 512, kBits, 48000});
    device.activePackets = 0;
    ASSERT_EQ(Attach(), 0);
    EXPECT_EQ(client->SilenceHeadFrames(), 0); // silence-head frames need a ppq word above 0
    device.activePackets = 1;
    ASSERT_EQ(Attach(), 0);
    EXPECT_EQ(client->SilenceHeadFrames(), 3 * 512 - 48);
    ASSERT_EQ(client->Start(), STATUS_SUCCESS);
    simm::AsioArea view = View();
    // 1000 frames waiting ahead of the read position (one half in).
    const uint32_t at = view.Header().outputDescOffset + offsetof(AsioOutputChannelDescriptor, writePos);
    view.SetWord(at, 1536 + 1000 * kSampleBytes);
    Quantum(48);
    Quantum(48);
    EXPECT_EQ(client->MeasuredOutputFrames(), 952);
    ASSERT_EQ(device.callbacks.size(), 1u);
    EXPECT_EQ(device.callbacks[0], static_cast<ULONG>(AsioCallbackCode::LatenciesChanged));
}

TEST_F(AsioClientTest, HostileWritePositionIsBoundedPerQuantum) {
    LayOut({{0}, {0}, 512, kBits, 48000});
    ASSERT_EQ(Attach(), 0);
    ASSERT_EQ(client->Start(), STATUS_SUCCESS);
    simm::AsioArea view = View();
    view.SetWord(view.Header().outputDescOffset + offsetof(AsioOutputChannelDescriptor, writePos),
                 0xFFFFFFF0);
    Quantum(48);
    EXPECT_EQ(client->FramesAvailable(0), 0u);
    EXPECT_EQ(client->MeasuredOutputFrames(), -48);
}

TEST_F(AsioClientTest, LayoutRewrittenAfterAttachChangesNothingTheKernelUses) {
    LayOut({{0}, {0}, 64, kBits, 48000});
    ASSERT_EQ(Attach(), 0);
    ASSERT_EQ(client->Start(), STATUS_SUCCESS);
    simm::AsioArea view = View();
    const AsioInputChannelDescriptor original = view.Input(0);
    AsioBufferHeader h = view.Header();
    h.inputCount = 185;
    h.kernelRecordOffset = 0xFFFFFF00;
    h.inputWritePos = 0x7FFFFFFF;
    view.SetHeader(h);
    AsioInputChannelDescriptor d = original;
    d.ringOffset = 0xFFFFFF00;
    d.ringBytes = 0xFFFFFFFF;
    d.channel = 0xFFFF;
    view.SetInput(0, d);
    Quantum(48);
    Quantum(48);
    // Written where the layout said at attach, the position from the kernel's own copy.
    EXPECT_EQ(area[original.ringOffset], 0);
    EXPECT_EQ(area[original.ringOffset + 144], 144);
    EXPECT_EQ(view.Header().inputWritePos, 288u);
}

TEST_F(AsioClientTest, StartRestartsTheInputPositionAtZero) {
    LayOut({{0}, {}, 64, kBits, 48000});
    ASSERT_EQ(Attach(), 0);
    ASSERT_EQ(client->Start(), STATUS_SUCCESS);
    simm::AsioArea view = View();
    for (int q = 0; q < 10; ++q)
        Quantum(48);
    EXPECT_EQ(view.Header().inputWritePos, 1440u);
    EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
    // The host's start clears its read position, the device's start its write position.
    view.SetWord(offsetof(AsioBufferHeader, inputReadPos), 0);
    ASSERT_EQ(client->Start(), STATUS_SUCCESS);
    EXPECT_EQ(view.Header().inputWritePos, 0u);
    const uint32_t first = counter;
    Quantum(48);
    std::vector<std::vector<uint8_t>> received;
    view.SetWord(offsetof(AsioBufferHeader, pendingQuanta), 1);
    ASSERT_TRUE(view.TakeInput(received));
    ASSERT_EQ(received[0].size(), 144u);
    EXPECT_EQ(received[0][0], static_cast<uint8_t>(first));
}

TEST_F(AsioClientTest, RateChangeWhileRunningWaitsForTheNextStart) {
    ASSERT_EQ(client->Start(), STATUS_SUCCESS);
    EXPECT_EQ(client->SetSampleRate(44100), 0);
    EXPECT_EQ(client->GetSampleRate(), 48000u);
    ASSERT_EQ(device.callbacks.size(), 1u);
    EXPECT_EQ(device.callbacks[0], static_cast<ULONG>(AsioCallbackCode::FormatChanged));
    EXPECT_EQ(client->SetBitDepth(16), 0);
    EXPECT_EQ(device.callbacks.back(), static_cast<ULONG>(AsioCallbackCode::DriverResetRequest));
    EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
    ASSERT_EQ(client->Start(), STATUS_SUCCESS);
    EXPECT_EQ(client->ActiveSampleRate(), 44100u);
    EXPECT_EQ(client->ActiveBitDepth(), 16u);
    ASSERT_EQ(device.designs.size(), 2u);
    EXPECT_EQ(device.designs[1].format.sampleRate, 44100.0f);
    EXPECT_EQ(device.designs[1].format.bytesPerSample, 2u);
}

TEST_F(AsioClientTest, UnsupportedFormatsRefused) {
    for (ULONG bits : {0u, 8u, 20u, 64u})
        EXPECT_EQ(client->SetBitDepth(bits), kAudioClientFailed) << bits;
    for (ULONG rate : {0u, 22050u, 192000u, 1u})
        EXPECT_EQ(client->SetSampleRate(rate), kAudioClientFailed) << rate;
    EXPECT_EQ(client->GetBitDepth(), 24u);
    EXPECT_EQ(client->GetSampleRate(), 48000u);
}

TEST_F(AsioClientTest, StoredBadFormatCountsAsMissing) {
    FakeClientDevice other;
    other.store.values[u"AsioBitDepth"] = 20;
    other.store.values[u"AsioSampleRate"] = 12345;
    other.store.values[u"AsioPreferredBufferSize"] = 100000;
    AsioClient loaded(other);
    loaded.Initialize();
    EXPECT_EQ(loaded.GetBitDepth(), 24u);
    EXPECT_EQ(loaded.GetSampleRate(), 48000u);
    EXPECT_EQ(loaded.PreferredBufferFrames(), 512u);
    EXPECT_EQ(other.store.values[u"AsioBitDepth"], 24u);
    EXPECT_EQ(other.store.values[u"AsioSampleRate"], 48000u);
}

TEST_F(AsioClientTest, StoredGoodFormatIsPendingUntilStart) {
    FakeClientDevice other;
    other.store.values[u"AsioBitDepth"] = 16;
    other.store.values[u"AsioSampleRate"] = 44100;
    AsioClient loaded(other);
    loaded.Initialize();
    EXPECT_EQ(loaded.GetSampleRate(), 44100u);
    EXPECT_EQ(other.designs.back().format.sampleRate, 48000.0f);
    ASSERT_EQ(loaded.Start(), STATUS_SUCCESS);
    EXPECT_EQ(other.designs.back().format.sampleRate, 44100.0f);
    EXPECT_EQ(other.designs.back().format.bitDepth, 16u);
    loaded.Stop();
}

TEST(AsioBufferSizes, PacketsAndFrames) {
    const ULONG frames[] = {64, 64, 128, 256, 512, 1024, 2048, 2048};
    for (LONG ppq = 0; ppq <= 7; ++ppq)
        EXPECT_EQ(AsioClient::BufferFramesForPpq(ppq), frames[ppq]) << ppq;
    struct {
        ULONG frames;
        LONG ppq;
    } back[] = {{1, 1}, {64, 1}, {65, 2}, {128, 2}, {256, 3}, {512, 4}, {1000, 5}, {1024, 5},
                {1025, 6}, {4096, 6}};
    for (auto c : back)
        EXPECT_EQ(AsioClient::PpqForBufferFrames(c.frames), c.ppq) << c.frames;
}

TEST_F(AsioClientTest, PreferredSizeBoundsAndDefault) {
    EXPECT_EQ(client->SetPreferredBufferSize(63), kAudioClientFailed);
    EXPECT_EQ(client->SetPreferredBufferSize(2049), kAudioClientFailed);
    EXPECT_EQ(client->SetPreferredBufferSize(256), 0);
    EXPECT_EQ(device.store.values[u"AsioPreferredBufferSize"], 256u);
    device.packets = 3;
    EXPECT_EQ(client->DefaultBufferFrames(), 256u);
}

TEST_F(AsioClientTest, LatencyFromTheTableAtTheClientRate) {
    AsioLatencyTable table = {};
    table[1][2] = 480; // ppq 2, 256 frames
    table[1][0] = 100;
    device.packets = 3; // default 256 frames
    device.store.values[u"InputLatencyAdjustment"] = 20;
    EXPECT_EQ(client->GetInputLatency(2, table), 500u);
    EXPECT_EQ(client->GetOutputLatency(2, table), 480u);
    EXPECT_EQ(client->GetOutputLatency(0, table), 0u);
    EXPECT_EQ(client->GetOutputLatency(7, table), 0u);
    LayOut({{0}, {}, 300, kBits, 48000}); // not a column: the first one
    ASSERT_EQ(Attach(), 0);
    EXPECT_EQ(client->GetOutputLatency(2, table), 100u);
}

TEST_F(AsioClientTest, ClaimIsExclusive) {
    EXPECT_EQ(client->TryClaim(), 0);
    EXPECT_EQ(client->TryClaim(), kAudioClientRefused);
    client->Release();
    EXPECT_EQ(client->TryClaim(), 0);
}

TEST_F(AsioClientTest, BlockingRefusesStarts) {
    EXPECT_EQ(client->Block(), 0);
    EXPECT_EQ(client->Block(), kAudioClientRefused);
    EXPECT_EQ(client->Start(), kAudioClientRefused);
    EXPECT_EQ(device.streamReferences, 0);
    client->Unblock();
    ASSERT_EQ(client->Start(), STATUS_SUCCESS);
    EXPECT_EQ(client->Block(), kAudioClientRefused);
    EXPECT_EQ(device.streamReferences, 1);
    client->Stop();
    EXPECT_EQ(device.streamReferences, 0);
}

TEST_F(AsioClientTest, AckClearedOnlyWithAHeader) {
    LayOut({{0}, {}, 64, kBits, 48000});
    View().SetWord(offsetof(AsioBufferHeader, ack), kAsioBufferAck);
    client->ClearSharedBufferAck();
    EXPECT_EQ(View().Header().ack, kAsioBufferAck);
    ASSERT_EQ(Attach(), 0);
    client->ClearSharedBufferAck();
    EXPECT_EQ(View().Header().ack, 0u);
}

} // namespace
