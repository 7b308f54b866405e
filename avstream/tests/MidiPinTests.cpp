// The MIDI pins over a scripted lower device: capture frames cut after end-of-exclusive and
// never past their room, port slots, a disconnected device; render events sent in order,
// split at 2040 bytes, clamped to the frame, frames kept while every send is out.
#include <kx/KxInternalRequests.h>
#include <kx/KxIoctl.h>

#include "ksim/Faults.h"
#include "ksim/KsHost.h"
#include "midi/MidiFilter.h"
#include "support/AudioFormats.h"
#include "support/AvStreamFixture.h"
#include "support/MidiFrames.h"

namespace {

using D = simm::LowerDeviceDouble;
using ksim::SimAudioClient;
using avtest::MidiEvents;
using avtest::MidiFormat;

class MidiPinTest : public AvStreamTest {
protected:
    void SetUp() override {
        AvStreamTest::SetUp();
        s = OnDouble(0xA36D);
        for (ULONG code : {KX_INTERNAL_IOCTL_MIDI_ACTIVATE, KX_INTERNAL_IOCTL_MIDI_DEACTIVATE})
            s->Double()->SetCodeAnswer(code, D::Reply(D::Kind::Immediate));
        for (ULONG code : {KX_INTERNAL_IOCTL_MIDI_RETRIEVE, KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER})
            s->Double()->SetCodeAnswer(code, D::Reply(D::Kind::UntilCancel));
        ASSERT_EQ(s->Start(), STATUS_SUCCESS);
        os = std::make_unique<SimAudioClient>(s->Stack());
    }
    void TearDown() override {
        pins.clear();
        filters.clear();
        EXPECT_EQ(ksim::SimTimerResolutionRequests(), 0);
        EXPECT_EQ(g_midiOpenPins[0] + g_midiOpenPins[1], 0);
        AvStreamTest::TearDown();
    }
    ksim::SimWdmFile* Pin(bool render, NTSTATUS* status = nullptr) {
        filters.push_back(os->OpenFilter(render ? u"MidiRender" : u"MidiCapture"));
        if (!filters.back())
            return nullptr;
        pins.push_back(os->OpenPin(*filters.back(), 0, MidiFormat(), status));
        return pins.back().get();
    }
    size_t Sent(ULONG code) { return s->Double()->Received(code); }
    simm::AvStreamStack* s = nullptr;
    std::unique_ptr<SimAudioClient> os;
    std::vector<std::unique_ptr<ksim::SimWdmFile>> filters;
    std::vector<std::unique_ptr<ksim::SimWdmFile>> pins;
};

TEST_F(MidiPinTest, CaptureCutsAFrameAfterTheFirstEndOfExclusive) {
    ksim::SimWdmFile* pin = Pin(false);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(Sent(KX_INTERNAL_IOCTL_MIDI_ACTIVATE), 1u);
    auto first = SimAudioClient::Read(*pin, 64);
    auto second = SimAudioClient::Read(*pin, 64);
    ksim::SimClock::WaitForIdle();
    ASSERT_EQ(s->Double()->Held(), 1u);
    s->Double()->CompleteHeld(STATUS_SUCCESS, {0xF0, 0x43, 0x10, 0xF7, 0x90, 0x40, 0x7F});
    ASSERT_TRUE(first->Wait());
    ASSERT_TRUE(second->Wait());
    auto a = SimAudioClient::DataOf(first->Result());
    auto b = SimAudioClient::DataOf(second->Result());
    EXPECT_EQ(SimAudioClient::HeaderOf(first->Result()).DataUsed, 12u);
    EXPECT_EQ(SimAudioClient::HeaderOf(second->Result()).DataUsed, 12u);
    EXPECT_EQ(avtest::As<KSMUSICFORMAT>(a).ByteCount, 4u);
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 8, a.begin() + 12), (std::vector<uint8_t>{0xF0, 0x43, 0x10, 0xF7}));
    EXPECT_EQ(avtest::As<KSMUSICFORMAT>(b).ByteCount, 3u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 8, b.begin() + 11), (std::vector<uint8_t>{0x90, 0x40, 0x7F}));
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(Sent(KX_INTERNAL_IOCTL_MIDI_DEACTIVATE), 1u);
    EXPECT_EQ(s->Double()->Held(), 0u);
}

TEST_F(MidiPinTest, CaptureFramesNeverTakeMoreThanTheirRoom) {
    ksim::SimWdmFile* pin = Pin(false);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    auto headOnly = SimAudioClient::Read(*pin, 8);
    auto small = SimAudioClient::Read(*pin, 13);
    auto rest = SimAudioClient::Read(*pin, 64);
    ksim::SimClock::WaitForIdle();
    s->Double()->CompleteHeld(STATUS_SUCCESS, {0x90, 0x40, 0x7F, 0x80, 0x40});
    ASSERT_TRUE(headOnly->Wait());
    EXPECT_EQ(SimAudioClient::HeaderOf(headOnly->Result()).DataUsed, 0u);
    ASSERT_TRUE(small->Wait());
    // Five bytes would need 16 with the padding: four go now.
    EXPECT_EQ(SimAudioClient::HeaderOf(small->Result()).DataUsed, 12u);
    EXPECT_EQ(avtest::As<KSMUSICFORMAT>(SimAudioClient::DataOf(small->Result())).ByteCount, 4u);
    ASSERT_TRUE(rest->Wait());
    auto r = SimAudioClient::DataOf(rest->Result());
    EXPECT_EQ(avtest::As<KSMUSICFORMAT>(r).ByteCount, 1u);
    EXPECT_EQ(r[8], 0x40);
}

TEST_F(MidiPinTest, AFifthCapturePinFailsAndTheFreedPortIsTakenAgain) {
    for (int i = 0; i < 4; ++i)
        ASSERT_NE(Pin(false), nullptr) << i;
    NTSTATUS status;
    EXPECT_EQ(Pin(false, &status), nullptr);
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
    pins[1].reset();
    ksim::SimWdmFile* again = Pin(false, &status);
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*again, KSSTATE_RUN), STATUS_SUCCESS);
    auto port = avtest::As<MidiPortRequest>(s->Double()->LastInput(KX_INTERNAL_IOCTL_MIDI_ACTIVATE));
    EXPECT_EQ(port.direction, kMidiDirectionCapture);
    EXPECT_EQ(port.port, 1u);
}

// A pin whose context cannot go in its object bag fails and holds nothing: no timer
// request, no open count, its port free for the next pin.
TEST_F(MidiPinTest, APinThatCannotBeBaggedFailsAndHoldsNothing) {
    for (bool render : {false, true}) {
        SCOPED_TRACE(render ? "render" : "capture");
        const ULONG direction = render ? kMidiDirectionRender : kMidiDirectionCapture;
        filters.push_back(os->OpenFilter(render ? u"MidiRender" : u"MidiCapture"));
        ASSERT_NE(filters.back(), nullptr);
        ksim::SimFaults::Reset();
        ksim::SimFaults::FailNth(0, "KsAddItemToObjectBag");
        NTSTATUS status = STATUS_SUCCESS;
        EXPECT_EQ(os->OpenPin(*filters.back(), 0, MidiFormat(), &status), nullptr);
        ksim::SimFaults::Reset();
        EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(ksim::SimTimerResolutionRequests(), 0);
        EXPECT_EQ(g_midiOpenPins[direction], 0);
        ksim::SimWdmFile* again = Pin(render);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(g_midiOpenPins[direction], 1);
        ASSERT_EQ(SimAudioClient::SetState(*again, KSSTATE_RUN), STATUS_SUCCESS);
        auto port = avtest::As<MidiPortRequest>(s->Double()->LastInput(KX_INTERNAL_IOCTL_MIDI_ACTIVATE));
        EXPECT_EQ(port.direction, direction);
        EXPECT_EQ(port.port, 0u);
        pins.clear();
    }
}

TEST_F(MidiPinTest, ADisconnectedDeviceStopsTheReads) {
    ksim::SimWdmFile* pin = Pin(false);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    auto frame = SimAudioClient::Read(*pin, 64);
    ksim::SimClock::WaitForIdle();
    const size_t reads = Sent(KX_INTERNAL_IOCTL_MIDI_RETRIEVE);
    s->Double()->CompleteHeld(STATUS_DEVICE_NOT_CONNECTED);
    ksim::SimClock::WaitForIdle();
    EXPECT_EQ(Sent(KX_INTERNAL_IOCTL_MIDI_RETRIEVE), reads);
    EXPECT_FALSE(frame->Done());
}

// ---- render

std::vector<uint8_t> Payload(const std::vector<uint8_t>& request) {
    return request.size() > 8 ? std::vector<uint8_t>(request.begin() + 8, request.end()) : std::vector<uint8_t>{};
}

TEST_F(MidiPinTest, RenderSendsEveryEventOfAFrameInOrder) {
    ksim::SimWdmFile* pin = Pin(true);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    auto bytes = MidiEvents({{0x90, 0x40, 0x7F}, {0xC0, 0x05}, {0x80, 0x40, 0x00}});
    auto frame = SimAudioClient::Write(*pin, bytes, ULONG(bytes.size()));
    ksim::SimClock::WaitForIdle();
    EXPECT_EQ(Sent(KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER), 3u);
    auto last = s->Double()->LastInput(KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER);
    EXPECT_EQ(last.size(), 11u);
    EXPECT_EQ(avtest::As<MidiPortRequest>(last).direction, kMidiDirectionRender);
    EXPECT_EQ(Payload(last), (std::vector<uint8_t>{0x80, 0x40, 0x00}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(frame->Done());
        s->Double()->CompleteHeld(STATUS_SUCCESS);
    }
    ASSERT_TRUE(frame->Wait());
}

TEST_F(MidiPinTest, RenderSplitsALongSysExAndClampsToTheFrame) {
    ksim::SimWdmFile* pin = Pin(true);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    std::vector<uint8_t> sysex(5000, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    auto bytes = MidiEvents({sysex});
    auto frame = SimAudioClient::Write(*pin, bytes, ULONG(bytes.size()));
    ksim::SimClock::WaitForIdle();
    EXPECT_EQ(Sent(KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER), 3u);
    EXPECT_EQ(Payload(s->Double()->LastInput(KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER)).size(), 920u);
    EXPECT_EQ(Payload(s->Double()->LastInput(KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER)).back(), 0xF7);
    for (int i = 0; i < 3; ++i)
        s->Double()->CompleteHeld(STATUS_SUCCESS);
    ASSERT_TRUE(frame->Wait());
    // A head claiming more than the frame holds: only what is there goes.
    KSMUSICFORMAT head{0, 3000};
    std::vector<uint8_t> lying(sizeof(head) + 3);
    memcpy(lying.data(), &head, sizeof(head));
    lying[8] = 0x90, lying[9] = 0x41, lying[10] = 0x7F;
    auto cut = SimAudioClient::Write(*pin, lying, 9000);
    ksim::SimClock::WaitForIdle();
    EXPECT_EQ(Payload(s->Double()->LastInput(KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER)),
              (std::vector<uint8_t>{0x90, 0x41, 0x7F}));
    s->Double()->CompleteHeld(STATUS_SUCCESS);
    ASSERT_TRUE(cut->Wait());
}

TEST_F(MidiPinTest, RenderKeepsTheFrameWhileEverySendIsOut) {
    ksim::SimWdmFile* pin = Pin(true);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    std::vector<std::vector<uint8_t>> notes;
    for (uint8_t n = 0; n < 18; ++n)
        notes.push_back({0x90, n, 0x7F});
    auto bytes = MidiEvents(notes);
    auto frame = SimAudioClient::Write(*pin, bytes, ULONG(bytes.size()));
    ksim::SimClock::WaitForIdle();
    EXPECT_EQ(Sent(KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER), 16u);
    s->Double()->CompleteHeld(STATUS_SUCCESS);
    ksim::SimClock::WaitForIdle();
    EXPECT_EQ(Sent(KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER), 17u);
    EXPECT_EQ(Payload(s->Double()->LastInput(KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER)),
              (std::vector<uint8_t>{0x90, 16, 0x7F}));
    s->Double()->CompleteHeld(STATUS_SUCCESS);
    ksim::SimClock::WaitForIdle();
    EXPECT_EQ(Sent(KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER), 18u);
    while (s->Double()->Held())
        s->Double()->CompleteHeld(STATUS_SUCCESS);
    ASSERT_TRUE(frame->Wait());
}

TEST_F(MidiPinTest, RemovalWithFramesQueuedAndRequestsParkedCompletesEverything) {
    ksim::SimWdmFile* capture = Pin(false);
    ksim::SimWdmFile* render = Pin(true);
    ASSERT_NE(capture, nullptr);
    ASSERT_NE(render, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*capture, KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_EQ(SimAudioClient::SetState(*render, KSSTATE_RUN), STATUS_SUCCESS);
    auto in = SimAudioClient::Read(*capture, 64);
    auto bytes = MidiEvents({{0x90, 0x40, 0x7F}});
    auto out = SimAudioClient::Write(*render, bytes, ULONG(bytes.size()));
    ksim::SimClock::WaitForIdle();
    EXPECT_EQ(s->Double()->Held(), 2u);
    s->SurpriseRemove();
    pins.clear();
    filters.clear();
    ASSERT_TRUE(in->Wait());
    ASSERT_TRUE(out->Wait());
    EXPECT_EQ(s->Double()->Held(), 0u);
}

} // namespace
