// The MIDI pins above the real device driver with a MIDI model on its virtual MIDI jacks:
// what the device sends arrives in the capture pin's frames, what the system renders
// reaches the device as event packets.
#include <kx/KxProtocol.h>

#include <algorithm>
#include <random>

#include "entry/EntryCallbacks.h"
#include "midi/MidiStreams.h"
#include "ksim/KsHost.h"
#include "simmachine/Machine.h"
#include "simmachine/usb/VirtualMidiDevice.h"
#include "support/AudioFormats.h"
#include "support/AvStreamFixture.h"
#include "support/MidiFrames.h"

namespace {

using ksim::SimAudioClient;
using avtest::MidiEvents;
using avtest::MidiFormat;

// The MIDI bytes of the events in completed capture frames, in order.
std::vector<uint8_t> EventBytes(const std::vector<std::shared_ptr<ksim::SimIrp>>& frames) {
    std::vector<uint8_t> out;
    for (const auto& frame : frames) {
        if (!frame->Done())
            break;
        auto data = SimAudioClient::DataOf(frame->Result());
        size_t at = 0;
        while (at + sizeof(KSMUSICFORMAT) <= data.size()) {
            auto head = avtest::As<KSMUSICFORMAT>(data, at);
            at += sizeof(head);
            out.insert(out.end(), data.begin() + at, data.begin() + at + head.ByteCount);
            at += (head.ByteCount + 3) & ~3u;
        }
    }
    return out;
}

class MidiModelBelow : public AvStreamTest {
protected:
    void SetUp() override {
        machine = std::make_unique<simm::Machine>();
        ASSERT_EQ(machine->LoadDriver(DriverEntry), STATUS_SUCCESS);
        AvStreamTest::SetUp();
        usb = simm::VirtualMidiDevice::ForProduct(0x9646);
        ASSERT_NE(usb, nullptr);
        NTSTATUS status = STATUS_SUCCESS;
        stacks.push_back(simm::AvStreamStack::OnDeviceDriver(*machine, avstream, usb, &status));
        ASSERT_EQ(status, STATUS_SUCCESS);
        s = stacks.back().get();
        ASSERT_EQ(s->Start(), STATUS_SUCCESS);
        os = std::make_unique<SimAudioClient>(s->Stack());
    }
    void TearDown() override {
        pins.clear();
        filters.clear();
        AvStreamTest::TearDown();
        machine->UnloadDriver();
        machine.reset();
    }
    ksim::SimWdmFile* Pin(bool render) {
        filters.push_back(os->OpenFilter(render ? u"MidiRender" : u"MidiCapture"));
        if (!filters.back())
            return nullptr;
        pins.push_back(os->OpenPin(*filters.back(), 0, MidiFormat()));
        return pins.back().get();
    }
    std::unique_ptr<simm::Machine> machine;
    std::shared_ptr<simm::VirtualMidiDevice> usb;
    simm::AvStreamStack* s = nullptr;
    std::unique_ptr<SimAudioClient> os;
    std::vector<std::unique_ptr<ksim::SimWdmFile>> filters;
    std::vector<std::unique_ptr<ksim::SimWdmFile>> pins;
};

TEST_F(MidiModelBelow, NoteOnAndSysExFromTheDeviceArriveInFrames) {
    ksim::SimWdmFile* pin = Pin(false);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    std::vector<std::shared_ptr<ksim::SimIrp>> frames;
    for (int i = 0; i < 8; ++i)
        frames.push_back(SimAudioClient::Read(*pin, 512));
    ksim::SimClock::WaitForIdle();
    usb->Jacks().QueueTransfer({0x09, 0x90, 0x40, 0x7F});
    ksim::SimClock::AdvanceMs(40);
    ASSERT_TRUE(frames[0]->Done());
    EXPECT_EQ(EventBytes(frames), (std::vector<uint8_t>{0x90, 0x40, 0x7F}));
    // A 300-byte SysEx: 99 packets of three bytes, the last one ending it.
    std::vector<uint8_t> sysex(300);
    for (size_t i = 0; i < sysex.size(); ++i)
        sysex[i] = static_cast<uint8_t>(i % 0x7F);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    std::vector<uint8_t> packets;
    for (size_t at = 0; at < sysex.size(); at += 3) {
        packets.push_back(at + 3 == sysex.size() ? 0x07 : 0x04);
        packets.insert(packets.end(), sysex.begin() + at, sysex.begin() + at + 3);
    }
    usb->Jacks().QueueStream(packets);
    ksim::SimClock::AdvanceMs(200);
    std::vector<uint8_t> expected = {0x90, 0x40, 0x7F};
    expected.insert(expected.end(), sysex.begin(), sysex.end());
    EXPECT_EQ(EventBytes(frames), expected);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(MidiModelBelow, RenderedEventsReachTheDeviceAsPacketsInOrder) {
    ksim::SimWdmFile* pin = Pin(true);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    auto bytes = MidiEvents({{0x90, 0x40, 0x7F}, {0x80, 0x40, 0x00}});
    auto frame = SimAudioClient::Write(*pin, bytes, ULONG(bytes.size()));
    ksim::SimClock::AdvanceMs(40);
    ASSERT_TRUE(frame->Done());
    EXPECT_EQ(frame->Result().status, STATUS_SUCCESS);
    EXPECT_EQ(usb->Jacks().OutBytes(), (std::vector<uint8_t>{0x09, 0x90, 0x40, 0x7F, 0x08, 0x80, 0x40, 0x00}));
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_STOP), STATUS_SUCCESS);
}


// The MIDI bytes of a stream of event packets, by their code index numbers.
std::vector<uint8_t> BytesOfPackets(const std::vector<uint8_t>& packets) {
    static const uint8_t kLength[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};
    std::vector<uint8_t> bytes;
    for (size_t at = 0; at + 4 <= packets.size(); at += 4)
        bytes.insert(bytes.end(), packets.begin() + long(at) + 1, packets.begin() + long(at) + 1 + kLength[packets[at] & 0x0F]);
    return bytes;
}

constexpr size_t kMessages = 10000;

// A byte stream cut back into messages: SysEx from F0 to F7, the others by their status.
std::vector<kxmidi::Bytes> Messages(const std::vector<uint8_t>& bytes) {
    std::vector<kxmidi::Bytes> out;
    for (size_t at = 0; at < bytes.size();) {
        size_t length = bytes[at] == 0xF0 ? 0 : kxmidi::ShortMessageLength(bytes[at]);
        if (length == 0) {
            length = 1;
            while (at + length < bytes.size() && bytes[at + length - 1] != 0xF7)
                ++length;
        }
        length = std::min(length, bytes.size() - at);
        out.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + length));
        at += length;
    }
    return out;
}

TEST_F(MidiModelBelow, TenThousandRandomMessagesFromTheDeviceLoseNothing) {
    ksim::SimWdmFile* pin = Pin(false);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    std::mt19937 rng(7);
    const auto messages = kxmidi::RandomMessages(rng, kMessages, 200);
    std::vector<uint8_t> expected, packets;
    for (const auto& m : messages) {
        expected.insert(expected.end(), m.begin(), m.end());
        const auto p = kxmidi::DeviceEventPackets(m, 0);
        packets.insert(packets.end(), p.begin(), p.end());
    }
    usb->Jacks().QueueStream(packets);
    std::vector<std::shared_ptr<ksim::SimIrp>> frames;
    size_t done = 0;
    std::vector<uint8_t> got;
    for (int round = 0; round < 20000 && got.size() < expected.size(); ++round) {
        while (frames.size() - done < 64)
            frames.push_back(SimAudioClient::Read(*pin, 4096));
        ksim::SimClock::AdvanceMs(2);
        size_t first = done;
        while (done < frames.size() && frames[done]->Done())
            ++done;
        auto bytes = EventBytes({frames.begin() + long(first), frames.begin() + long(done)});
        got.insert(got.end(), bytes.begin(), bytes.end());
    }
    // The device driver keeps the order within each kind (SysEx, the others).
    ASSERT_EQ(got.size(), expected.size());
    const auto received = Messages(got);
    EXPECT_TRUE(kxmidi::SysexOnly(received) == kxmidi::SysexOnly(messages));
    EXPECT_TRUE(kxmidi::ShortOnly(received) == kxmidi::ShortOnly(messages));
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(MidiModelBelow, TenThousandRandomMessagesToTheDeviceLoseNothing) {
    ksim::SimWdmFile* pin = Pin(true);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    std::mt19937 rng(11);
    const auto messages = kxmidi::RandomMessages(rng, kMessages, 5000);
    std::vector<uint8_t> expected;
    std::vector<std::shared_ptr<ksim::SimIrp>> frames;
    for (size_t at = 0; at < messages.size();) {
        std::vector<std::vector<uint8_t>> events;
        for (size_t n = 1 + rng() % 4; n-- && at < messages.size(); ++at) {
            events.push_back(messages[at]);
            expected.insert(expected.end(), messages[at].begin(), messages[at].end());
        }
        auto bytes = MidiEvents(events);
        frames.push_back(SimAudioClient::Write(*pin, bytes, ULONG(bytes.size())));
        if (frames.size() % 32 == 0)
            ksim::SimClock::AdvanceMs(5);
    }
    for (int round = 0; round < 20000 && !frames.back()->Done(); ++round)
        ksim::SimClock::AdvanceMs(5);
    for (auto& frame : frames) {
        ASSERT_TRUE(frame->Done());
        ASSERT_EQ(frame->Result().status, STATUS_SUCCESS);
    }
    const auto got = BytesOfPackets(usb->Jacks().OutBytes());
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_STOP), STATUS_SUCCESS);
}

} // namespace
