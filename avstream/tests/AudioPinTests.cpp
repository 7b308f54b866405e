// The audio streaming pins over a scripted lower device: the messages of each state step,
// the capture ring drained into frames behind threshold requests, the render ring filled
// from frames held until their stream-pointer requests complete, position, sleep and wake,
// the instance rule and teardown with requests still out.
#include <kx/KxAvStreamMessages.h>
#include <kx/KxInternalRequests.h>
#include <kx/KxIoctl.h>

#include <numeric>

#include "ksim/Faults.h"
#include "ksim/KsHost.h"
#include "pins/AudioPinSupport.h"
#include "simmachine/peers/AvStreamHalf.h"
#include "support/AudioFormats.h"
#include "support/AvStreamFixture.h"

namespace {

using D = simm::LowerDeviceDouble;
using ksim::SimAudioClient;

// 480 sample frames of 2 channels * 3 bytes: 480 * 6 = 2880.
constexpr ULONG kFrame48k24 = 2880; // 10 ms of 48000 Hz, 24 bits, 2 channels

class AudioPinTest : public AvStreamTest {
protected:
    void SetUp() override {
        AvStreamTest::SetUp();
        s = OnDouble(0xA36D);
        // These four messages complete at once with success, so a state change runs through unless
        // a test scripts another answer for one of them.
        for (uint32_t id : {AVSM_SET_FORMAT, AVSM_SHARED_BUFFER_READY, AVSM_START, AVSM_STOP})
            s->Double()->SetMessageAnswer(id, D::Reply(D::Kind::Immediate));
        // A zeroed reply is enough, but there must be one: a render filter reads its channels when
        // it is opened and fails to open when a read fails.
        std::vector<uint8_t> channel(sizeof(ChannelParameters));
        s->Double()->SetCodeAnswer(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS,
                                   D::Reply(D::Kind::Immediate, STATUS_SUCCESS, channel));
        // Thresholds and stream-pointer requests stay pending until a test completes them or the
        // driver cancels them. That lets a test decide when the device has captured or played
        // something, and makes teardown prove that it cancels.
        s->Double()->SetCodeAnswer(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD, D::Reply(D::Kind::UntilCancel));
        s->Double()->SetCodeAnswer(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER,
                                   D::Reply(D::Kind::UntilCancel));
        ASSERT_EQ(s->Start(), STATUS_SUCCESS);
        record = Record(*s);
        os = std::make_unique<SimAudioClient>(s->Stack());
    }
    void TearDown() override {
        // Pins go before the filters they were opened on, and both before the stack is taken down.
        // The timer check sits in between: an open pin holds one request for a finer timer
        // resolution, and after the last close none may be left.
        pins.clear();
        filters.clear();
        EXPECT_EQ(ksim::SimTimerResolutionRequests(), 0);
        AvStreamTest::TearDown();
    }
    // Opens a filter of its own for each pin and keeps both in the vectors, so the pointer
    // returned is borrowed and ends with pins.clear(). A refused connect leaves a null entry
    // behind and returns null; status then tells why. Tests use pins.back() only after a
    // successful call.
    ksim::SimWdmFile* Pin(bool render, const avtest::Wave& wave = {2, 48000, 24}, NTSTATUS* status = nullptr) {
        filters.push_back(os->OpenFilter(render ? u"AudioRender" : u"GLOBAL"));
        if (!filters.back())
            return nullptr;
        pins.push_back(os->OpenPin(*filters.back(), 0, avtest::WaveFormat(wave), status));
        return pins.back().get();
    }
    simm::AvStreamHalf Half(bool render) {
        return simm::AvStreamHalf(reinterpret_cast<uint8_t*>(render ? record->renderHeader : record->captureHeader));
    }
    // The device driver's side of the capture ring: bytes written at writeIndex.
    void DeviceCaptures(const std::vector<uint8_t>& bytes) {
        // Plays the producer: it copies from writeIndex onwards, wraps at the ring's end and moves
        // the index only after the last byte is in place, so the pin never sees an index ahead of
        // its data. With 288000 ring bytes, 300 bytes from 287900 end at 200. Nothing is compared
        // with readIndex: the caller must stay within the free space.
        AvStreamBufferHeader h = Half(false).Header();
        const uint32_t ringBytes = Half(false).Ring().ringBytes;
        uint8_t* ring = reinterpret_cast<uint8_t*>(record->captureHeader) + h.ringOffset;
        uint32_t w = h.writeIndex;
        for (uint8_t b : bytes) {
            ring[w] = b;
            w = (w + 1) % ringBytes;
        }
        record->captureHeader->writeIndex = w;
    }
    size_t Sent(uint32_t idOrCode) { return s->Double()->Received(idOrCode); }
    // The 16 bytes are the two 64-bit offsets of KSAUDIO_POSITION. A failed get is recorded but
    // does not end the test, since this helper returns a value.
    KSAUDIO_POSITION Position(ksim::SimWdmFile& pin) {
        ksim::IoResult r = SimAudioClient::Get(pin, KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, 16);
        EXPECT_EQ(r.status, STATUS_SUCCESS);
        return avtest::As<KSAUDIO_POSITION>(r.output);
    }

    simm::AvStreamStack* s = nullptr;
    // The driver's own record of the audio device. Through its shared headers the tests play the
    // device's half, moving indexes and setting counters as the lower driver would.
    KxAvstreamAudioDevice* record = nullptr;
    std::unique_ptr<SimAudioClient> os;
    std::vector<std::unique_ptr<ksim::SimWdmFile>> filters;
    std::vector<std::unique_ptr<ksim::SimWdmFile>> pins;
};

TEST_F(AudioPinTest, CaptureStateWalkSendsTheMessagesOfEachStep) {
    ksim::SimWdmFile* pin = Pin(false);
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(ksim::SimTimerResolutionRequests(), 1);
    // The framing is the pin's own: 16 frames of 10 ms.
    ksim::IoResult framing = SimAudioClient::Get(*pin, KSPROPSETID_Connection,
                                                 KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX, sizeof(KSALLOCATOR_FRAMING_EX));
    ASSERT_EQ(framing.status, STATUS_SUCCESS);
    auto f = avtest::As<KSALLOCATOR_FRAMING_EX>(framing.output);
    EXPECT_EQ(f.FramingItem[0].Frames, 16u);
    EXPECT_EQ(f.FramingItem[0].FramingRange.Range.MinFrameSize, kFrame48k24);
    EXPECT_EQ(f.FramingItem[0].FramingRange.Range.MaxFrameSize, kFrame48k24);
    // One sample frame, 2 channels of 3 bytes, so a frame size cannot split a sample frame.
    EXPECT_EQ(f.FramingItem[0].FramingRange.Range.Stepping, 6u);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_ACQUIRE), STATUS_SUCCESS);
    EXPECT_EQ(Sent(AVSM_SET_FORMAT), 1u);
    EXPECT_EQ(Sent(AVSM_SHARED_BUFFER_READY), 1u);
    auto format = avtest::As<AvsmSetFormatRequest>(s->Double()->LastInput(AVSM_SET_FORMAT));
    EXPECT_EQ(format.bitDepth, 24u);
    EXPECT_EQ(format.sampleRate, 48000u);
    EXPECT_EQ(format.pinType, ULONG(AVSM_AUDIO_CAPTURE_PIN));
    EXPECT_EQ(format.channelCount, 2u);
    // Counts samples over both channels: 48000 * 2 = 96000. At 3 bytes each the ring's 288000
    // bytes hold one second of sound.
    EXPECT_EQ(Half(false).Ring().samplesPerSecond, 96000u);
    EXPECT_EQ(Half(false).Ring().ringBytes, 288000u);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(Sent(AVSM_START), 1u);
    EXPECT_EQ(Sent(AVSM_STOP), 0u);
    // The way down from run sends one stop, and the format is not sent again. Only the next climb
    // out of stop would set it anew.
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(Sent(AVSM_STOP), 1u);
    EXPECT_EQ(Sent(AVSM_SET_FORMAT), 1u);
    // A failed message fails the step and the pin keeps its state.
    s->Double()->SetMessageAnswer(AVSM_START, D::Reply(D::Kind::Immediate, STATUS_INVALID_DEVICE_REQUEST));
    // The climb goes through acquire and pause first, which succeed, and only the step to run
    // sends the start message. The pin therefore rests in pause, the last state it reached, and
    // not in stop where it began.
    EXPECT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(SimAudioClient::State(*pin), KSSTATE_PAUSE);
}

TEST_F(AudioPinTest, CaptureFillsAFrameOnlyWhenMoreThanItNeedsIsThere) {
    ksim::SimWdmFile* pin = Pin(false);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    // Empty ring: the first frame parks a threshold for its size.
    auto frame = SimAudioClient::Read(*pin, 960);
    // Lets the queued processing finish before the test claims that the frame is not done. Without
    // the wait the check could pass merely because nothing had run yet.
    ksim::SimClock::WaitForIdle();
    EXPECT_FALSE(frame->Done());
    EXPECT_EQ(Sent(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD), 1u);
    EXPECT_EQ(avtest::As<ULONG>(s->Double()->LastInput(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD)), 960u);
    // 960 bytes for a 960-byte frame: still waiting, no second threshold while one is parked.
    std::vector<uint8_t> bytes(961);
    // Counting bytes, wrapping after 255, give neighbours different values, so a copy that starts
    // one byte off shows up in the comparison.
    std::iota(bytes.begin(), bytes.end(), uint8_t(1));
    DeviceCaptures(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 960));
    // The device signals that the threshold is reached. The pin looks again, finds 960 bytes where
    // it wants more than 960, and parks a new threshold, which is the one completed further down.
    s->Double()->CompleteHeld(STATUS_SUCCESS);
    ksim::SimClock::WaitForIdle();
    EXPECT_FALSE(frame->Done());
    EXPECT_EQ(record->captureHeader->readIndex, 0u);
    // 961: the frame is filled and readIndex moves by 960.
    DeviceCaptures({bytes[960]});
    s->Double()->CompleteHeld(STATUS_SUCCESS);
    ASSERT_TRUE(frame->Wait());
    EXPECT_EQ(frame->Result().status, STATUS_SUCCESS);
    EXPECT_EQ(SimAudioClient::HeaderOf(frame->Result()).DataUsed, 960u);
    EXPECT_EQ(SimAudioClient::DataOf(frame->Result()), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 960));
    // writeIndex is now 961, so one byte stays in the ring. That follows from the rule that a
    // frame needs more than its own size.
    EXPECT_EQ(record->captureHeader->readIndex, 960u);
}

TEST_F(AudioPinTest, CaptureCopyCrossingTheRingEndIsSplitAndAnEmptyFrameIsGivenBack) {
    ksim::SimWdmFile* pin = Pin(false);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    const uint32_t ringBytes = Half(false).Ring().ringBytes;
    // Equal indexes mean an empty ring, here placed 100 bytes before its end. Of the 300 bytes
    // then written, 100 go to the end and 200 to the start. The 200-byte frame takes 100 from
    // either side, which leaves readIndex at 100 and 100 bytes unread.
    record->captureHeader->readIndex = ringBytes - 100;
    record->captureHeader->writeIndex = ringBytes - 100;
    std::vector<uint8_t> bytes(300);
    std::iota(bytes.begin(), bytes.end(), uint8_t(7));
    DeviceCaptures(bytes);
    // Queued ahead of the real frame: a frame without room for data must come back with nothing
    // used, or it would block the one behind it.
    auto empty = SimAudioClient::Read(*pin, 0);
    auto frame = SimAudioClient::Read(*pin, 200);
    ASSERT_TRUE(empty->Wait());
    EXPECT_EQ(SimAudioClient::HeaderOf(empty->Result()).DataUsed, 0u);
    ASSERT_TRUE(frame->Wait());
    EXPECT_EQ(SimAudioClient::DataOf(frame->Result()), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 200));
    EXPECT_EQ(record->captureHeader->readIndex, 100u);
}

TEST_F(AudioPinTest, SecondCapturePinWaitsForTheFirstAndFailsWhileItStays) {
    ksim::SimWdmFile* first = Pin(false);
    ASSERT_NE(first, nullptr);
    const int64_t before = ksim::SimClock::NowMs();
    NTSTATUS status;
    // The connect does not fail at once: it gives the first pin at least 200 ms to go away,
    // measured on the simulated clock. That covers a client that closes one pin and opens the next
    // while the close is still under way.
    EXPECT_EQ(Pin(false, {2, 48000, 24}, &status), nullptr);
    EXPECT_EQ(status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_GE(ksim::SimClock::NowMs() - before, 200);
    // Closes the first pin, after which the pointer in first must not be used. The next connect
    // then succeeds, although the earlier filters are still open.
    pins.clear();
    EXPECT_NE(Pin(false, {2, 48000, 24}, &status), nullptr);
    EXPECT_EQ(status, STATUS_SUCCESS);
}

TEST_F(AudioPinTest, FormatsTheRangesRefuseOrThePinCannotCarryFailTheConnect) {
    NTSTATUS status;
    EXPECT_EQ(Pin(false, {0, 48000, 24}, &status), nullptr);
    EXPECT_EQ(status, STATUS_NO_MATCH);
    EXPECT_EQ(Pin(true, {2, 48000, 32}, &status), nullptr);
    EXPECT_EQ(status, STATUS_NO_MATCH);
    // The bridge pin cannot be connected.
    filters.push_back(os->OpenFilter(u"GLOBAL"));
    EXPECT_EQ(os->OpenPin(*filters.back(), 1, avtest::WaveFormat({2, 48000, 24}), &status), nullptr);
    EXPECT_EQ(ksim::SimKs::LiveDevices(), 1u);
    // A refused connect must leave nothing behind, so a timer request made on the way has to be
    // given back on the failure path too.
    EXPECT_EQ(ksim::SimTimerResolutionRequests(), 0);
}

TEST_F(AudioPinTest, LatencyIsZero) {
    ksim::SimWdmFile* pin = Pin(false);
    ASSERT_NE(pin, nullptr);
    ksim::IoResult r = SimAudioClient::Get(*pin, KSPROPSETID_Audio, KSPROPERTY_AUDIO_LATENCY, 16);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    // A time of 0 with a scale of 1/1; numerator and denominator must not be zero, as a client may
    // divide by them.
    auto time = avtest::As<KSTIME>(r.output);
    EXPECT_EQ(time.Time, 0);
    EXPECT_EQ(time.Numerator, 1u);
    EXPECT_EQ(time.Denominator, 1u);
}

TEST_F(AudioPinTest, CaptureTeardownWaitsForAThresholdTheDeviceNeverCompletes) {
    ksim::SimWdmFile* pin = Pin(false);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    auto frame = SimAudioClient::Read(*pin, 960);
    ksim::SimClock::WaitForIdle();
    ASSERT_EQ(s->Double()->Held(), 1u);
    // The close stops the pin, polls, then cancels what is left before the context goes.
    EXPECT_EQ(pins.back()->Close(), STATUS_SUCCESS);
    EXPECT_EQ(s->Double()->Held(), 0u);
    ASSERT_TRUE(frame->Wait());
    // The waiting frame is not lost with the pin: its read completes as cancelled, which tells the
    // client that it holds no data.
    EXPECT_EQ(frame->Result().status, STATUS_CANCELLED);
}

// ---- render

std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> out(n);
    std::iota(out.begin(), out.end(), first);
    return out;
}

TEST_F(AudioPinTest, RenderFramesAreCopiedAnnouncedAndHeldUntilTheirRequestCompletes) {
    ksim::SimWdmFile* pin = Pin(true);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    // The header tells the device driver how to treat the ring. The values seen in these tests are
    // 3 in run, 2 in pause, 1 in acquire and 0 while the device sleeps.
    EXPECT_EQ(record->renderHeader->renderState, 3u);
    auto data = Bytes(kFrame48k24, 3);
    auto a = SimAudioClient::Write(*pin, data, kFrame48k24);
    auto b = SimAudioClient::Write(*pin, data, kFrame48k24);
    ksim::SimClock::WaitForIdle();
    // Two frames are out at once, one request for each, and the ring index already covers both: 2
    // * 2880 = 5760. Copied is not the same as played, which is why the clients still wait for
    // their buffers.
    EXPECT_EQ(s->Double()->Held(), 2u);
    EXPECT_EQ(avtest::As<ULONG>(s->Double()->LastInput(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER)),
              kFrame48k24);
    EXPECT_EQ(record->renderHeader->writeIndex, 2 * kFrame48k24);
    const uint8_t* ring = reinterpret_cast<uint8_t*>(record->renderHeader) + record->renderHeader->ringOffset;
    EXPECT_EQ(std::vector<uint8_t>(ring + kFrame48k24, ring + 2 * kFrame48k24), data);
    EXPECT_FALSE(a->Done());
    // Completes the oldest request alone, so a is released while b stays held.
    s->Double()->CompleteHeld(STATUS_SUCCESS);
    ASSERT_TRUE(a->Wait());
    EXPECT_FALSE(b->Done());
    KSAUDIO_POSITION p = Position(*pin);
    EXPECT_EQ(p.WriteOffset, LONGLONG(2 * kFrame48k24));
    // Run -> pause sends nothing and publishes 2: the device driver plays silence.
    const size_t stops = Sent(AVSM_STOP);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    EXPECT_EQ(Sent(AVSM_STOP), stops);
    EXPECT_EQ(record->renderHeader->renderState, 2u);
    // Pause -> acquire stops the device side and gives back every held frame.
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_ACQUIRE), STATUS_SUCCESS);
    ASSERT_TRUE(b->Wait());
    EXPECT_EQ(s->Double()->Held(), 0u);
    EXPECT_EQ(Sent(AVSM_STOP), stops + 1);
}

struct RenderFrameCase {
    const char* name;
    ULONG extent;
    ULONG dataUsed;
    bool announced;
    // The frame's extent is the true limit, and DataUsed is only the client's claim. What goes
    // into the ring and what the position counts are kept apart, as a frame can be counted without
    // being copied.
    ULONG copied;   // bytes the ring got
    ULONG taken;    // bytes the position counts
};

// A sample is 3 bytes here. Five bytes hold at least one and are copied whole; two hold none, so
// nothing is copied or announced, yet the position moves by 2. A claim of 50000 bytes in a
// 600-byte frame is cut to 600. 300000 bytes can never fit a ring of 288000, so the frame is
// dropped but counted; left queued, it would block the stream for good.
const RenderFrameCase kRenderFrames[] = {
    {"OneSampleAndTwoBytes", 5, 5, true, 5, 5},
    {"ShorterThanASample", 2, 2, false, 0, 2},
    {"DataUsedBeyondTheFrame", 600, 50000, true, 600, 600},
    {"Empty", 0, 0, false, 0, 0},
    {"LargerThanTheRing", 300000, 300000, false, 0, 300000},
};

class RenderFrame : public AudioPinTest, public ::testing::WithParamInterface<RenderFrameCase> {};

TEST_P(RenderFrame, TakenAsItsSizeAllows) {
    const RenderFrameCase& c = GetParam();
    ksim::SimWdmFile* pin = Pin(true);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    auto data = Bytes(c.extent, 9);
    auto frame = SimAudioClient::Write(*pin, data, c.dataUsed);
    ksim::SimClock::WaitForIdle();
    EXPECT_EQ(Sent(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER), c.announced ? 1u : 0u);
    // The ring starts at index 0 in a new stream, so the index is also the number of bytes copied.
    EXPECT_EQ(record->renderHeader->writeIndex, c.copied);
    EXPECT_EQ(frame->Done(), !c.announced); // a frame without a request is not held
    // Skipped bytes count as well. If they did not, the client would wait for the position to
    // reach data that it has already handed over.
    EXPECT_EQ(Position(*pin).WriteOffset, LONGLONG(c.taken));
    if (c.announced) {
        s->Double()->CompleteHeld(STATUS_SUCCESS);
        ASSERT_TRUE(frame->Wait());
    }
    EXPECT_EQ(frame->Result().status, STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Frames, RenderFrame, ::testing::ValuesIn(kRenderFrames),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioPinTest, RenderFrameWithoutRoomStaysQueuedUntilTheDeviceTakesBytes) {
    ksim::SimWdmFile* pin = Pin(true);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    const uint32_t ringBytes = Half(true).Ring().ringBytes;
    // The device driver has read nothing and the ring holds all but 100 bytes.
    record->renderHeader->writeIndex = ringBytes - 101;
    // Written at ringBytes - 101 and read at 0, the ring has 100 bytes free, as one byte always
    // stays unused to tell full from empty. The first 60 bytes fit and leave 40, too few for the
    // second frame, which must wait rather than overwrite unread sound.
    record->renderHeader->readIndex = 0;
    auto first = SimAudioClient::Write(*pin, Bytes(60, 1), 60);
    auto second = SimAudioClient::Write(*pin, Bytes(60, 2), 60);
    ksim::SimClock::WaitForIdle();
    EXPECT_EQ(Sent(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER), 1u);
    EXPECT_FALSE(second->Done());
    EXPECT_EQ(record->renderHeader->writeIndex, ringBytes - 41); // unread data untouched
    // The device takes 60 bytes and completes the first request: the second goes in.
    record->renderHeader->readIndex = 60;
    // The completion is what makes the pin try again; moving readIndex alone wakes nobody. With 60
    // bytes taken there are 100 free, and the second frame ends at ringBytes - 41 + 60, which
    // wraps to 19.
    s->Double()->CompleteHeld(STATUS_SUCCESS);
    ASSERT_TRUE(first->Wait());
    ksim::SimClock::WaitForIdle();
    EXPECT_EQ(Sent(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER), 2u);
    EXPECT_EQ(record->renderHeader->writeIndex, 19u); // wrapped at the ring's end
    s->Double()->CompleteHeld(STATUS_SUCCESS);
    ASSERT_TRUE(second->Wait());
}

TEST_F(AudioPinTest, RenderFrameWhoseRequestCannotBeSentIsNotHeld) {
    ksim::SimWdmFile* pin = Pin(true);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    auto held = SimAudioClient::Write(*pin, Bytes(60, 1), 60);
    ksim::SimClock::WaitForIdle();
    ksim::SimFaults::Reset();
    // The next IRP allocation fails, so the frame cannot be announced. Resetting the faults first
    // makes the count start here, and resetting them again after the wait lets the later frame get
    // its request.
    ksim::SimFaults::FailNth(0, "IoAllocateIrp");
    auto unsent = SimAudioClient::Write(*pin, Bytes(60, 2), 60);
    ASSERT_TRUE(unsent->Wait());
    ksim::SimFaults::Reset();
    auto later = SimAudioClient::Write(*pin, Bytes(60, 3), 60);
    ksim::SimClock::WaitForIdle();
    // The first and the third frame have requests out. The one in the middle was given back at
    // once: with no request to complete, nothing would ever release it.
    EXPECT_EQ(s->Double()->Held(), 2u);
    // The first completion releases the first frame, not a later one.
    s->Double()->CompleteHeld(STATUS_SUCCESS);
    ASSERT_TRUE(held->Wait());
    EXPECT_FALSE(later->Done());
    s->Double()->CompleteHeld(STATUS_SUCCESS);
    ASSERT_TRUE(later->Wait());
}

TEST_F(AudioPinTest, RenderPositionInEveryState) {
    ksim::SimWdmFile* pin = Pin(true);
    ASSERT_NE(pin, nullptr);
    KSAUDIO_POSITION p = Position(*pin);
    EXPECT_EQ(p.PlayOffset, 0);
    EXPECT_EQ(p.WriteOffset, 0);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_ACQUIRE), STATUS_SUCCESS);
    p = Position(*pin);
    EXPECT_EQ(p.PlayOffset, 0);
    EXPECT_EQ(p.WriteOffset, 0);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    auto frame = SimAudioClient::Write(*pin, Bytes(600, 1), 600);
    ksim::SimClock::WaitForIdle();
    // The play offset comes from this counter, which the device driver advances, while the write
    // offset counts the bytes the pin has taken. 240 of 600 bytes played must show as exactly
    // that, and still do so in pause.
    record->renderHeader->bytesPlayed = 240;
    p = Position(*pin);
    EXPECT_EQ(p.PlayOffset, 240);
    EXPECT_EQ(p.WriteOffset, 600);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    p = Position(*pin);
    EXPECT_EQ(p.PlayOffset, 240);
    EXPECT_EQ(p.WriteOffset, 600);
    // Going back to acquire clears both offsets. In stop, however, both report the 600 bytes
    // taken, so a client that asks at the end finds its data fully played.
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_ACQUIRE), STATUS_SUCCESS);
    p = Position(*pin);
    EXPECT_EQ(p.PlayOffset, 0);
    EXPECT_EQ(p.WriteOffset, 0);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_STOP), STATUS_SUCCESS);
    p = Position(*pin);
    EXPECT_EQ(p.PlayOffset, 600);
    EXPECT_EQ(p.WriteOffset, 600);
    ASSERT_TRUE(frame->Wait());
    // Too short an output: the size needed.
    ksim::IoResult r = SimAudioClient::Get(*pin, KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, 8);
    EXPECT_EQ(r.status, STATUS_BUFFER_TOO_SMALL);
}

struct SleepCase {
    const char* name;
    KSSTATE before;
    uint32_t renderStateAfter;
};

class RenderSleep : public AudioPinTest, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(RenderSleep, WakeReturnsToTheStateBeforeSleep) {
    const SleepCase& c = GetParam();
    ksim::SimWdmFile* pin = Pin(true);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*pin, c.before), STATUS_SUCCESS);
    // Counted before the sleep, since a running pin has already sent one start and only the
    // restart is of interest.
    const size_t starts = Sent(AVSM_START);
    ASSERT_EQ(s->Sleep(), STATUS_SUCCESS);
    EXPECT_EQ(record->renderHeader->renderState, 0u);
    // The wake must restore the state and not simply start again: one more start message goes out
    // for a pin that was running, and none for one in acquire or pause.
    ASSERT_EQ(s->Wake(), STATUS_SUCCESS);
    EXPECT_EQ(record->renderHeader->renderState, c.renderStateAfter);
    EXPECT_EQ(Sent(AVSM_START), starts + (c.before == KSSTATE_RUN ? 1 : 0));
    if (c.before == KSSTATE_RUN) {
        // Still processing: a frame goes in.
        auto frame = SimAudioClient::Write(*pin, Bytes(60, 1), 60);
        ksim::SimClock::WaitForIdle();
        EXPECT_EQ(s->Double()->Held(), 1u);
        s->Double()->CompleteHeld(STATUS_SUCCESS);
        ASSERT_TRUE(frame->Wait());
    }
}

INSTANTIATE_TEST_SUITE_P(States, RenderSleep,
                         ::testing::Values(SleepCase{"Acquire", KSSTATE_ACQUIRE, 1},
                                           SleepCase{"Pause", KSSTATE_PAUSE, 2},
                                           SleepCase{"Run", KSSTATE_RUN, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioPinTest, SurpriseRemovalWithRunningPinsLeavesNothing) {
    // A capture and a render pin can be open together; the rule of one instance counts each
    // direction for itself.
    ksim::SimWdmFile* capture = Pin(false);
    ksim::SimWdmFile* render = Pin(true);
    ASSERT_NE(capture, nullptr);
    ASSERT_NE(render, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*capture, KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_EQ(SimAudioClient::SetState(*render, KSSTATE_RUN), STATUS_SUCCESS);
    auto in = SimAudioClient::Read(*capture, 960);
    auto out = SimAudioClient::Write(*render, Bytes(600, 1), 600);
    ksim::SimClock::WaitForIdle();
    // One threshold and one stream-pointer request, so that the device disappears while both
    // directions still have a request out.
    EXPECT_EQ(s->Double()->Held(), 2u);
    s->SurpriseRemove();
    // The handles are closed only after the device is gone, as happens with a client that still
    // has them open. Closing must then end both requests and give back both frames. The final
    // remove comes last, when no file refers to the stack any more.
    pins.clear();
    filters.clear();
    ASSERT_TRUE(in->Wait());
    ASSERT_TRUE(out->Wait());
    EXPECT_EQ(s->Double()->Held(), 0u);
    s->Remove();
}

} // namespace
