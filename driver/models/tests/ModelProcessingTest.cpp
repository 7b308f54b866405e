// One quantum of a model's processing, fed by hand: capture packets of chosen lengths and
// statuses, the OUT lengths and the OUT buffer that follow, the test tone, and the latency
// report, on a plugged device of each group with no stream running.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <kx/KxDeviceInterface.h>
#include <kx/KxIoctl.h>
#include <kx/KxMessageIds.h>

#include "ModelClasses.h"
#include "session/AudioRig.h"
#include "simmachine/peers/PeerMessages.h"

namespace {

const std::u16string kKey = ksim::SimRegistry::ParametersKey(u"Kelmor2_5");

// A transfer pair with its URB and buffers in test memory.
struct HandPair {
    HandPair(ULONG packets, ULONG inPacketSize, ULONG outPacketSize)
        : urb(GET_ISO_URB_SIZE(packets)), in(packets * inPacketSize), out(packets * outPacketSize) {
        pair.in.urb = reinterpret_cast<PURB>(urb.data());
        pair.in.buffer = in.data();
        pair.in.bufferBytes = static_cast<ULONG>(in.size());
        pair.in.packetSize = inPacketSize;
        pair.out.buffer = out.data();
        pair.out.bufferBytes = static_cast<ULONG>(out.size());
        pair.out.packetSize = outPacketSize;
        Urb().NumberOfPackets = packets;
        for (ULONG i = 0; i < packets; ++i)
            Urb().IsoPacket[i].Offset = i * inPacketSize;
    }
    _URB_ISOCH_TRANSFER& Urb() { return pair.in.urb->UrbIsochronousTransfer; }
    void Packet(ULONG i, ULONG length, USBD_STATUS status = USBD_STATUS_SUCCESS) {
        Urb().IsoPacket[i].Length = length;
        Urb().IsoPacket[i].Status = status;
    }

    std::vector<uint8_t> urb, in, out;
    TransferPair pair = {};
};

class ModelQuantum : public ::testing::Test {
  protected:
    // The audio device base of the model, whatever its class's base.
    AudioDeviceBase* Plug(uint16_t productId) {
        auto layout = simm::LayoutForProduct(productId);
        if (!layout || !rig.Plug(std::make_shared<simm::VirtualAudioDevice>(*layout)))
            return nullptr;
        auto* model = static_cast<AudioDeviceBase*>(rig.DeviceObject());
        // The model's start selected its configuration and allocated its transfers.
        if (!model->Stream().requestsAllocated)
            return nullptr;
        return model;
    }
    std::vector<ULONG> OutLengths(AudioDeviceBase* model, ULONG count) {
        std::vector<ULONG> lengths;
        for (ULONG i = 0; i < count; ++i)
            lengths.push_back(model->NextOutPacketLength());
        return lengths;
    }

    session::AudioRig rig;
};

TEST_F(ModelQuantum, OutLengthsMirrorInLengthsInWholeFramesAtMostTheOutPacketSize) {
    AudioDeviceBase* model = Plug(0xA361); // high speed, 8-byte frames, 64-byte endpoints
    ASSERT_NE(model, nullptr);
    // A fresh stream: one nominal packet (6 frames) each.
    EXPECT_EQ(OutLengths(model, 3), (std::vector<ULONG>{48, 48, 48}));
    HandPair hand(4, 64, 64);
    hand.Packet(0, 40);
    hand.Packet(1, 42); // a rest of 2 bytes must not shift the frames after it
    hand.Packet(2, 72); // longer than the OUT endpoint takes
    hand.Packet(3, 48);
    std::memset(hand.in.data(), 0, hand.in.size());
    ASSERT_EQ(model->ProcessTransfer(&hand.pair, false), STATUS_SUCCESS);
    EXPECT_EQ(OutLengths(model, 4), (std::vector<ULONG>{40, 40, 64, 48}));
    // Nothing left: the default again.
    EXPECT_EQ(model->NextOutPacketLength(), 48u);
}

TEST_F(ModelQuantum, AnUnexpectedCaptureLengthIsStillMirrored) {
    AudioDeviceBase* base = Plug(0x964E); // 16-byte frames, 800-byte endpoints
    ASSERT_NE(base, nullptr);
    auto* model = static_cast<AudioModelDevice*>(base); // an audio-only class
    HandPair hand(2, 800, 800);
    hand.Packet(0, 800);
    hand.Packet(1, 768);
    EXPECT_EQ(model->RecordInPacketLengths(&hand.pair, false), -4);
    EXPECT_EQ(OutLengths(model, 2), (std::vector<ULONG>{800, 768}));
    EXPECT_EQ(model->RecordInPacketLengths(nullptr, false), -4);
}

struct SilenceCase {
    uint16_t productId;
    ULONG inPacket, outPacket, nominal; // bytes
    ULONG frameBytes;
};

class SilenceOnBadPackets : public ModelQuantum, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(SilenceOnBadPackets, AnEmptyOrFailedPacketGivesSilenceNeverOlderSamples) {
    const SilenceCase& c = GetParam();
    AudioDeviceBase* model = Plug(c.productId);
    ASSERT_NE(model, nullptr);
    HandPair hand(3, c.inPacket, c.outPacket);
    hand.Packet(0, c.nominal);
    hand.Packet(1, 0);
    hand.Packet(2, c.nominal, USBD_STATUS_CRC);
    std::memset(hand.in.data(), 0x5A, hand.in.size());
    std::memset(hand.out.data(), 0xAA, hand.out.size()); // an older quantum's render
    ASSERT_EQ(model->ProcessTransfer(&hand.pair, false), STATUS_SUCCESS);
    // No client runs: every byte the next OUT transfer can carry is silence.
    for (size_t i = 0; i < hand.out.size(); ++i)
        ASSERT_EQ(hand.out[i], 0) << i;
    // The missing packets are sent at the nominal length.
    EXPECT_EQ(OutLengths(model, 3), (std::vector<ULONG>{c.nominal, c.nominal, c.nominal}));
}

INSTANTIATE_TEST_SUITE_P(Groups, SilenceOnBadPackets,
                         ::testing::Values(SilenceCase{0xA361, 64, 64, 48, 8},
                                           SilenceCase{0x964E, 800, 800, 768, 16},
                                           SilenceCase{0xA368, 200, 200, 192, 4}));

TEST_F(ModelQuantum, ATwoByteRestIsDroppedAndTheNextPacketStaysAligned) {
    AudioDeviceBase* model = Plug(0xA361);
    ASSERT_NE(model, nullptr);
    HandPair hand(2, 64, 64);
    hand.Packet(0, 42);
    hand.Packet(1, 48);
    // Frame f of channel c carries 1 + f * 2 + c in the upper three bytes.
    for (ULONG p = 0; p < 2; ++p)
        for (ULONG f = 0; f < 6; ++f)
            for (ULONG ch = 0; ch < 2; ++ch) {
                const uint32_t value = (1 + (p * 6 + f) * 2 + ch) << 8;
                std::memcpy(hand.in.data() + p * 64 + f * 8 + ch * 4, &value, 4);
            }
    ASSERT_EQ(model->ProcessTransfer(&hand.pair, false), STATUS_SUCCESS);
    const ClientQuantum* quantum = model->Quantum();
    // 5 frames from the first packet, 6 from the second, back to back.
    const UCHAR* left = quantum->Buffer(0, ClientQuantum::DeviceCapture);
    std::vector<uint32_t> got;
    for (ULONG f = 0; f < 11; ++f)
        got.push_back(left[3 * f] | left[3 * f + 1] << 8 | left[3 * f + 2] << 16);
    const std::vector<uint32_t> want{1, 3, 5, 7, 9, 13, 15, 17, 19, 21, 23};
    EXPECT_EQ(got, want);
}

struct ToneCase {
    uint16_t productId;
    ULONG inPacket;
    ULONG sampleBytes;
    ULONG packetLength;
};

class TestTone : public ModelQuantum, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(TestTone, ReplacesTheFirstTwoCaptureChannelsWithSamplesOfTheDeviceDepth) {
    const ToneCase& c = GetParam();
    rig.Machine().Registry().SetDword(kKey, u"DebugFlags", 1);
    AudioDeviceBase* model = Plug(c.productId);
    ASSERT_NE(model, nullptr);
    HandPair hand(1, c.inPacket, c.inPacket);
    hand.Packet(0, c.packetLength);
    std::memset(hand.in.data(), 0, hand.in.size());
    int32_t previous = 0, peak = 0;
    for (int q = 0; q < 20; ++q) {
        ASSERT_EQ(model->ProcessTransfer(&hand.pair, false), STATUS_SUCCESS);
        const ChannelBufferSet* set = model->Quantum()->DeviceSet();
        ASSERT_GT(set->frameCount, 0u);
        for (ULONG channel = 0; channel < 2; ++channel) {
            const UCHAR* samples = model->Quantum()->Buffer(channel, ClientQuantum::DeviceCapture);
            for (ULONG f = 0; f < set->frameCount; ++f) {
                const UCHAR* s = samples + f * c.sampleBytes;
                const int32_t v = c.sampleBytes == 2
                                      ? static_cast<int16_t>(s[0] | s[1] << 8)
                                      : static_cast<int32_t>((s[0] | s[1] << 8 | s[2] << 16) << 8) >> 8;
                if (channel == 0) {
                    // An 80 Hz sine moves little from one sample to the next.
                    const int32_t step = c.sampleBytes == 2 ? 200 : 200 * 256;
                    ASSERT_LE(std::abs(v - previous), step) << q << " " << f;
                    previous = v;
                }
                peak = std::max(peak, std::abs(v));
            }
        }
    }
    const int32_t half = c.sampleBytes == 2 ? 0x4000 : 0x400000;
    EXPECT_GT(peak, half / 2);
    EXPECT_LE(peak, half);
}

INSTANTIATE_TEST_SUITE_P(Depths, TestTone,
                         ::testing::Values(ToneCase{0xA368, 200, 2, 192},
                                           ToneCase{0x964E, 800, 3, 768}));

TEST_F(ModelQuantum, AQuantumNeverTurnsAnIdleStreamIntoAStreamingOne) {
    AudioDeviceBase* model = Plug(0xA361);
    ASSERT_NE(model, nullptr);
    HandPair hand(1, 64, 64);
    hand.Packet(0, 48);
    ASSERT_EQ(model->ProcessTransfer(&hand.pair, false), STATUS_SUCCESS);
    EXPECT_EQ(model->StreamState(), static_cast<LONG>(StreamIdle));
}

TEST_F(ModelQuantum, LatencyReportOfTheReferenceModel) {
    AudioDeviceBase* model = Plug(0xA361);
    ASSERT_NE(model, nullptr);
    ksim::SimProcess process("host");
    auto handle = rig.Device()->Open(process, KxGuidAs<GUID>(DeviceInterfaceGuid),
                                     ConduixDeviceReferenceString);
    ASSERT_NE(handle, nullptr);
    auto message = [&](uint32_t id, const std::vector<uint8_t>& payload, size_t out) {
        return handle->DeviceIoControl(KX_IOCTL_MESSAGE, simm::MessageBytes(id, payload), out);
    };
    // High speed, idle, 44100 Hz, 2 packets per quantum, 3 transfers, no silence head.
    ASSERT_EQ(message(IM_ASIO_SET_FORMAT, simm::Words({24, 44100}), 0).status, STATUS_SUCCESS);
    const simm::IoResult reply = message(IM_ASIO_GET_LATENCIES, {}, 20);
    ASSERT_EQ(reply.status, STATUS_SUCCESS);
    ASSERT_EQ(reply.information, 20u);
    uint32_t words[5];
    std::memcpy(words, reply.output.data(), 20);
    EXPECT_EQ(words[0], 20u);
    EXPECT_EQ(words[1], static_cast<uint32_t>(IM_ASIO_GET_LATENCIES));
    EXPECT_EQ(words[3], 258u);
    EXPECT_EQ(words[4], 395u);
    const simm::IoResult shortReply = message(IM_ASIO_GET_LATENCIES, {}, 12);
    EXPECT_EQ(shortReply.status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(shortReply.information, 0u);
    handle->Close();
}

} // namespace
