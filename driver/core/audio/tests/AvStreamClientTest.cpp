/*
 * Drives an AvStreamClient against a fake device and a shared buffer that the tests themselves
 * fill and inspect. One allocation is cut into a capture half and a render half; each test
 * prepares a half, attaches it, starts the pin and then runs quanta by hand. Render data goes from
 * Write through the ring to the per-channel outputs, while capture data goes from the input
 * channels into the ring. Results are read from three places: the output samples, the header and
 * records in shared memory, and the counters of the fake device. Settings take effect through
 * LoadSettings, which the tests call before starting a pin.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "audio/AvStreamClient.h"
#include "audio/tests/FakeClientDevice.h"
#include "simmachine/peers/AvStreamHalf.h"

namespace {

// Gives each test a fresh client with two input and two output channels on a device with four of
// each, so that tests can tell client channels from device channels.
class AvStreamClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        buffer.assign(kAvStreamBufferSize, 0);
        // The device counts are raised before the client exists, because the client limits its own
        // channel counts to those of the device.
        device.renderChannels = 4;
        device.captureChannels = 4;
        client = std::make_unique<AvStreamClient>(device);
        client->Initialize();
        client->SetOutputChannels(2);
        client->SetInputChannels(2);
    }

    // Capture owns the first half of the buffer; every other pin number maps to the second half,
    // so the two rings never overlap.
    uint8_t* Half(ULONG pin) {
        return buffer.data() + (pin == kAvStreamCapturePin ? 0 : kAvStreamBufferSize / 2);
    }
    simm::AvStreamHalf View(ULONG pin) { return simm::AvStreamHalf(Half(pin)); }
    // Writes a valid header and ring description, and must run before Attach, which checks them.
    // The channels argument counts for render only: a capture half is described with 4 channels
    // whatever is passed.
    void Prepare(ULONG pin, uint32_t channels, uint32_t rate, uint32_t bits) {
        simm::WriteAvStreamHeader(Half(pin), 4, pin == kAvStreamCapturePin ? 4 : channels);
        View(pin).PrepareRing(rate, bits, pin == kAvStreamRenderPin);
    }
    LONG Attach(ULONG pin) {
        return client->AttachSharedBuffer(pin, Half(pin), kAvStreamBufferSize / 2);
    }

    // A render quantum of frames at 16 bits on the four device outputs.
    bool RenderQuantum(uint32_t frames) {
        ChannelBufferSet set;
        set.frameCount = frames;
        for (int c = 0; c < 4; ++c) {
            // The 0xEE fill makes silence provable: a sample that reads 0 afterwards was written
            // as 0 by the client and was not merely left alone.
            outputs[c].assign(frames * 2, 0xEE);
            set.outputs[c] = outputs[c].data();
        }
        return client->ProcessQuantum(&set);
    }
    int16_t Sample(int channel, uint32_t frame) {
        int16_t value;
        // Copying the two bytes avoids reading byte storage through an int16_t pointer.
        std::memcpy(&value, outputs[channel].data() + 2 * frame, 2);
        return value;
    }
    // Interleaved stereo 16-bit frames: left = n, right = -n.
    void Write(uint32_t frames) {
        std::vector<uint8_t> bytes(frames * 4);
        for (uint32_t f = 0; f < frames; ++f) {
            const int16_t l = static_cast<int16_t>(next), r = static_cast<int16_t>(-next);
            ++next;
            std::memcpy(bytes.data() + 4 * f, &l, 2);
            std::memcpy(bytes.data() + 4 * f + 2, &r, 2);
        }
        View(kAvStreamRenderPin).WriteRender(bytes.data(), bytes.size());
    }
    // Brings the render pin to the point where quanta can play: 16-bit stereo, thus 4 bytes a
    // frame. Tests that change settings must load them before calling this.
    void StartRender() {
        Prepare(kAvStreamRenderPin, 2, 44100, 16);
        ASSERT_EQ(Attach(kAvStreamRenderPin), 0);
        // State 3 lets the samples through; with state 2 the data is consumed but silence is
        // played.
        View(kAvStreamRenderPin).SetRenderState(3);
        ASSERT_EQ(client->StartPin(kAvStreamRenderPin), STATUS_SUCCESS);
    }

    // Members are destroyed in reverse order, so the client goes before the buffer and the device
    // it was given.
    FakeClientDevice device;
    std::vector<uint8_t> buffer;
    std::unique_ptr<AvStreamClient> client;
    std::vector<uint8_t> outputs[4];
    int next = 1;
};

TEST_F(AvStreamClientTest, ConvertersDesignedAtTheInitialFormat) {
    // A single design also shows that setting the channel counts in SetUp does not design the
    // converters again.
    ASSERT_EQ(device.designs.size(), 1u);
    EXPECT_EQ(device.designs[0].kind, AUDIO_CLIENT_AVSTREAM);
    EXPECT_EQ(device.designs[0].format.sampleRate, 44100.0f);
    EXPECT_EQ(device.designs[0].format.bitDepth, 16u);
}

// Each step breaks one thing and repairs the one before, so that every refusal has a single cause:
// an unknown pin, no buffer, a version other than 1, a kernel record beyond the half, and a ring
// that starts 10 bytes before the end of the half.
TEST_F(AvStreamClientTest, AttachRefusals) {
    Prepare(kAvStreamRenderPin, 2, 44100, 16);
    EXPECT_EQ(client->AttachSharedBuffer(3, Half(kAvStreamRenderPin), kAvStreamBufferSize / 2), -1);
    EXPECT_EQ(client->AttachSharedBuffer(kAvStreamRenderPin, nullptr, 0), -1);
    AvStreamBufferHeader h = View(kAvStreamRenderPin).Header();
    h.version = 2;
    View(kAvStreamRenderPin).SetHeader(h);
    EXPECT_EQ(Attach(kAvStreamRenderPin), -1);
    h.version = 1;
    h.kernelRecordOffset = kAvStreamBufferSize;
    View(kAvStreamRenderPin).SetHeader(h);
    EXPECT_EQ(Attach(kAvStreamRenderPin), -1);
    // A fresh header takes away the bad record offset before the ring offset is tested.
    Prepare(kAvStreamRenderPin, 2, 44100, 16);
    AvStreamRingRecord ring = View(kAvStreamRenderPin).Ring();
    ring.ringOffset = kAvStreamBufferSize / 2 - 10;
    View(kAvStreamRenderPin).SetRing(ring);
    EXPECT_EQ(Attach(kAvStreamRenderPin), -1);
}

TEST_F(AvStreamClientTest, AttachFillsTheKernelRecord) {
    Prepare(kAvStreamRenderPin, 2, 48000, 24);
    ASSERT_EQ(Attach(kAvStreamRenderPin), 0);
    const AvStreamKernelRecord record = View(kAvStreamRenderPin).KernelRecord();
    // Samples are counted over both channels: 48000 x 2 = 96000. At 3 bytes each, the ring of
    // 288000 bytes holds one second.
    EXPECT_EQ(record.samplesPerSecond, 96000u);
    EXPECT_EQ(record.ringBytes, 288000u);
    EXPECT_EQ(record.position, 0u);
}

// Stereo lands on device channels 2 and 3 while 0 and 1 get zeros. Ten frames of 4 bytes move the
// read index, the played count and the completed bytes by 40 each.
TEST_F(AvStreamClientTest, StereoGoesToTheLastTwoDeviceChannelsAfterTheGate) {
    StartRender();
    Write(100);
    // The gate: the first quantum that finds data is silent and consumes nothing.
    EXPECT_FALSE(RenderQuantum(10));
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(Sample(c, 0), 0);
    EXPECT_EQ(View(kAvStreamRenderPin).Header().readIndex, 0u);
    EXPECT_EQ(device.renderBytesCompleted, 0u);
    EXPECT_TRUE(RenderQuantum(10));
    for (uint32_t f = 0; f < 10; ++f) {
        EXPECT_EQ(Sample(0, f), 0);
        EXPECT_EQ(Sample(1, f), 0);
        EXPECT_EQ(Sample(2, f), static_cast<int16_t>(f + 1));
        EXPECT_EQ(Sample(3, f), static_cast<int16_t>(-(int)(f + 1)));
    }
    EXPECT_EQ(View(kAvStreamRenderPin).Header().readIndex, 40u);
    EXPECT_EQ(View(kAvStreamRenderPin).Header().bytesPlayed, 40u);
    EXPECT_EQ(device.renderBytesCompleted, 40u);
}

TEST_F(AvStreamClientTest, DefeatedRepositionUsesTheFirstTwoChannels) {
    device.store.values[u"Defeat2ChannelOutputReposition"] = 1;
    // With a gate count of 0 the very first quantum plays, so one RenderQuantum call is enough.
    device.store.values[u"OutputGateCount"] = 0;
    client->LoadSettings();
    StartRender();
    Write(10);
    EXPECT_TRUE(RenderQuantum(10));
    // Frame 3 is the fourth frame written, hence 4 on the left and -4 on the right.
    EXPECT_EQ(Sample(0, 3), 4);
    EXPECT_EQ(Sample(1, 3), -4);
    EXPECT_EQ(Sample(2, 3), 0);
}

// Only 4 of the 10 frames are available. The quantum still counts as played, and frames 4 to 9
// must be overwritten with zeros.
TEST_F(AvStreamClientTest, UnderrunFillsTheRestWithZeros) {
    device.store.values[u"OutputGateCount"] = 0;
    client->LoadSettings();
    StartRender();
    Write(4);
    EXPECT_TRUE(RenderQuantum(10));
    EXPECT_EQ(Sample(2, 3), 4);
    for (uint32_t f = 4; f < 10; ++f)
        EXPECT_EQ(Sample(2, f), 0);
}

// The stream position keeps moving while the output is muted: all 10 frames (40 bytes) are
// completed although zeros are played.
TEST_F(AvStreamClientTest, StoppedRenderStateConsumesSilently) {
    device.store.values[u"OutputGateCount"] = 0;
    client->LoadSettings();
    StartRender();
    View(kAvStreamRenderPin).SetRenderState(2);
    Write(10);
    EXPECT_TRUE(RenderQuantum(10));
    EXPECT_EQ(Sample(2, 5), 0);
    EXPECT_EQ(device.renderBytesCompleted, 40u);
}

// Once attached, the client works from its own copy of the ring's place, size and read index. Of
// the shared fields overwritten here, only the write index influences the quantum, and it is
// checked against the ring.
TEST_F(AvStreamClientTest, HostileIndexAndRecordsChangeNothingTheKernelUses) {
    device.store.values[u"OutputGateCount"] = 0;
    client->LoadSettings();
    StartRender();
    Write(10);
    simm::AvStreamHalf view = View(kAvStreamRenderPin);
    AvStreamBufferHeader h = view.Header();
    h.writeIndex = 0xFFFFFFF0;
    h.readIndex = 0x7FFFFFFF;
    h.kernelRecordOffset = 0xFFFFFF00;
    view.SetHeader(h);
    AvStreamRingRecord ring = view.Ring();
    ring.ringOffset = 0xFFFFFF00;
    ring.ringBytes = 0xFFFFFFFF;
    view.SetRing(ring);
    // An index outside the ring is silence.
    EXPECT_FALSE(RenderQuantum(10));
    EXPECT_EQ(Sample(2, 0), 0);
    // The other overwritten fields stay as they are; 40 is the end of the ten written frames.
    // Playing sample 10 at frame 9 and storing a read index of 40 shows that the shared read index
    // of 0x7FFFFFFF was not used.
    h.writeIndex = 40;
    view.SetHeader(h);
    EXPECT_TRUE(RenderQuantum(10));
    EXPECT_EQ(Sample(2, 9), 10);
    EXPECT_EQ(view.Header().readIndex, 40u);
}

TEST_F(AvStreamClientTest, NoRenderChannelsIsSilence) {
    StartRender();
    client->SetOutputChannels(0);
    Write(10);
    EXPECT_FALSE(RenderQuantum(10));
    EXPECT_EQ(Sample(0, 0), 0);
}

TEST_F(AvStreamClientTest, CaptureInterleavesAndCompletesAtTheThreshold) {
    Prepare(kAvStreamCapturePin, 4, 44100, 16);
    ASSERT_EQ(Attach(kAvStreamCapturePin), 0);
    ASSERT_EQ(client->StartPin(kAvStreamCapturePin), STATUS_SUCCESS);
    // One quantum yields 10 frames x 2 channels x 2 bytes = 40 bytes, so the threshold of 80 is
    // met by the second quantum and not by the first.
    client->SetCaptureThreshold(80);
    ChannelBufferSet set;
    set.frameCount = 10;
    std::vector<int16_t> in[2];
    for (int c = 0; c < 2; ++c) {
        in[c].resize(10);
        for (int f = 0; f < 10; ++f)
            in[c][f] = static_cast<int16_t>((c + 1) * 100 + f);
        set.inputs[c] = reinterpret_cast<UCHAR*>(in[c].data());
    }
    client->ProcessQuantum(&set);
    EXPECT_EQ(View(kAvStreamCapturePin).Header().writeIndex, 40u);
    EXPECT_EQ(device.captureCompletions, 0);
    client->ProcessQuantum(&set);
    EXPECT_EQ(device.captureCompletions, 1);
    const std::vector<uint8_t> bytes = View(kAvStreamCapturePin).ReadCapture(80);
    int16_t first[4];
    std::memcpy(first, bytes.data(), 8);
    EXPECT_EQ(first[0], 100);
    EXPECT_EQ(first[1], 200);
    EXPECT_EQ(first[2], 101);
    EXPECT_EQ(first[3], 201);
}

// Asking for the rate already in use succeeds on a running stream; a real change is refused. A
// depth of 20 gets a different error from 24, so the depth itself is judged apart from the running
// state.
TEST_F(AvStreamClientTest, FormatWhileActive) {
    StartRender();
    EXPECT_EQ(client->SetSampleRate(44100), 0);
    EXPECT_EQ(client->SetSampleRate(48000), static_cast<LONG>(STATUS_INVALID_DEVICE_REQUEST));
    EXPECT_EQ(client->SetBitDepth(24), static_cast<LONG>(STATUS_INVALID_DEVICE_REQUEST));
    EXPECT_EQ(client->SetBitDepth(20), kAudioClientFailed);
}

// The first pin to start takes the device stream and the last to stop gives it back. Stopping a
// pin flushes the requests of that pin alone, so the render flush comes while the reference is
// still held.
TEST_F(AvStreamClientTest, PinsShareOneStreamReference) {
    StartRender();
    ASSERT_EQ(client->StartPin(kAvStreamCapturePin), STATUS_SUCCESS);
    EXPECT_EQ(device.streamReferences, 1);
    EXPECT_EQ(client->StopPin(kAvStreamRenderPin), 0);
    EXPECT_EQ(device.renderFlushes, 1);
    EXPECT_EQ(device.streamReferences, 1);
    EXPECT_EQ(client->StopPin(kAvStreamCapturePin), STATUS_SUCCESS);
    EXPECT_EQ(device.captureFlushes, 1);
    EXPECT_EQ(device.streamReferences, 0);
    EXPECT_FALSE(client->IsActive());
}

TEST_F(AvStreamClientTest, BlockedPinsDoNotStart) {
    EXPECT_EQ(client->Block(), 0);
    EXPECT_EQ(client->StartPin(kAvStreamRenderPin), kAudioClientRefused);
    // A refused start must not leave a stream reference behind.
    EXPECT_EQ(device.streamReferences, 0);
}

// A request for 30 channels is cut down to the device's 4 and not rejected.
TEST_F(AvStreamClientTest, ChannelCountsNeverExceedTheDevice) {
    client->SetOutputChannels(30);
    EXPECT_EQ(client->OutputChannels(), 4u);
}

} // namespace
