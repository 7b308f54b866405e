// The MIDI port requests end to end through the simulated machine: the upper
// driver's activate, retrieve and render requests, received transfers handed
// in as the USB side will, and the worker steps run by the test.
#include "midi/MidiPorts.h"

#include <random>

#include "ReceivedMidi.h"
#include "support/MidiPortsFixture.h"

namespace {

using namespace midiports;
using kxmidi::Bytes;

// Activating twice is an error, while deactivating a port that is already inactive is not. Callers
// can therefore deactivate without tracking the state.
TEST_F(MidiPortsTest, SecondActivationIsRefusedAndDeactivationAlwaysSucceeds) {
    EXPECT_EQ(Activate(kCapture, 2), STATUS_SUCCESS);
    EXPECT_EQ(Activate(kCapture, 2), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(Activate(kRender, 2), STATUS_SUCCESS); // the other direction is its own port
    EXPECT_EQ(Deactivate(kCapture, 2), STATUS_SUCCESS);
    EXPECT_EQ(Deactivate(kCapture, 2), STATUS_SUCCESS);
    EXPECT_FALSE(Midi().IsPortActive(kCapture, 2));
    EXPECT_TRUE(Midi().IsPortActive(kRender, 2));
}

// Ports run from 0 to 3, so 4 is the first index out of range.
TEST_F(MidiPortsTest, BadPortRequestsAreRefused) {
    EXPECT_EQ(Activate(kCapture, 4), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(Deactivate(kRender, 4), STATUS_INVALID_DEVICE_REQUEST);
    // Four bytes are too few for a port request. Just the error severity is checked for these, not
    // the exact status.
    const Bytes shortInput = {0, 0, 0, 0};
    for (ULONG code : {KX_INTERNAL_IOCTL_MIDI_ACTIVATE, KX_INTERNAL_IOCTL_MIDI_DEACTIVATE,
                       KX_INTERNAL_IOCTL_MIDI_RETRIEVE, KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER}) {
        EXPECT_TRUE(NT_ERROR(_device->InternalDeviceControl(code, shortInput, 16, kTimeout).status))
            << std::hex << code;
    }
    EXPECT_EQ(_device->InternalDeviceControl(KX_INTERNAL_IOCTL_MIDI_RETRIEVE, PortRequest(kCapture, 4),
                                             16, kTimeout)
                  .status,
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(_device
                  ->InternalDeviceControl(KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER,
                                          PortRequest(kRender, 7, {0x90, 0x40, 0x7F}), 0, kTimeout)
                  .status,
              STATUS_INVALID_DEVICE_REQUEST);
}

// Each active port gets its own copy of a message, and one retrieve takes one message.
TEST_F(MidiPortsTest, ReceivedMessagesReachTheWaitingRetrieveOfEveryActivePort) {
    ASSERT_EQ(Activate(kCapture, 0), STATUS_SUCCESS);
    ASSERT_EQ(Activate(kCapture, 3), STATUS_SUCCESS);
    auto note0 = Retrieve(0);
    auto note3 = Retrieve(3);
    auto sysex0 = Retrieve(0);
    auto sysex3 = Retrieve(3);
    // Three packets: the note on, the first three SysEx bytes, and an end packet that carries F7
    // alone. Its two trailing zeros are padding and must not reach the reader.
    Receive({0x09, 0x90, 0x40, 0x7F, 0x04, 0xF0, 0x43, 0x10, 0x05, 0xF7, 0x00, 0x00});
    Deliver();
    // SysEx first, to the oldest retrieve of each port.
    EXPECT_EQ(Delivered(note0), (Bytes{0xF0, 0x43, 0x10, 0xF7}));
    EXPECT_EQ(Delivered(note3), (Bytes{0xF0, 0x43, 0x10, 0xF7}));
    EXPECT_EQ(Delivered(sysex0), (Bytes{0x90, 0x40, 0x7F}));
    EXPECT_EQ(Delivered(sysex3), (Bytes{0x90, 0x40, 0x7F}));
}

// Queued messages need both a retrieve and a delivery step. Each of the later steps finds one
// waiting retrieve and so hands over one message, oldest first.
TEST_F(MidiPortsTest, MessagesWaitForARetrieveAndKeepTheirOrder) {
    ASSERT_EQ(Activate(kCapture, 1), STATUS_SUCCESS);
    Receive(kxmidi::DeviceEventPackets({0x90, 0x40, 0x7F}));
    Receive(kxmidi::DeviceEventPackets({0x80, 0x40, 0x00}));
    Deliver(); // nobody asked yet: both stay queued
    auto first = Retrieve(1);
    Deliver();
    auto second = Retrieve(1);
    Deliver();
    EXPECT_EQ(Delivered(first), (Bytes{0x90, 0x40, 0x7F}));
    EXPECT_EQ(Delivered(second), (Bytes{0x80, 0x40, 0x00}));
}

// A message goes to the active ports together or not at all. Port 0 has a retrieve but stays
// pending until port 2 has one too, so a port without a reader holds up the others.
TEST_F(MidiPortsTest, AMessageWaitsUntilEveryActivePortHasARetrieve) {
    ASSERT_EQ(Activate(kCapture, 0), STATUS_SUCCESS);
    ASSERT_EQ(Activate(kCapture, 2), STATUS_SUCCESS);
    auto on0 = Retrieve(0);
    Receive(kxmidi::DeviceEventPackets({0xF0, 0x01, 0xF7}));
    Deliver();
    EXPECT_FALSE(on0->Done());
    auto on2 = Retrieve(2);
    Deliver();
    EXPECT_EQ(Delivered(on0), (Bytes{0xF0, 0x01, 0xF7}));
    EXPECT_EQ(Delivered(on2), (Bytes{0xF0, 0x01, 0xF7}));
}

// 100 notes with 8 velocities each make 800 packets, and nobody retrieves them meanwhile. The ring
// holds 511, one fewer than 2048 / 4.
TEST_F(MidiPortsTest, QueuedMessagesAreBoundedAndTheOldestGoFirst) {
    ASSERT_EQ(Activate(kCapture, 0), STATUS_SUCCESS);
    for (uint8_t note = 0; note < 100; ++note) { // 2048-byte ring: 511 packets fit
        Bytes transfer;
        for (int i = 0; i < 8; ++i) {
            const Bytes p = kxmidi::DeviceEventPackets({0x90, note, static_cast<uint8_t>(i)});
            transfer.insert(transfer.end(), p.begin(), p.end());
        }
        Receive(transfer);
    }
    EXPECT_EQ(Midi().DroppedShortMessages(), 800u - 511u);
    auto oldestKept = Retrieve(0);
    // 289 is 36 x 8 + 1, so notes 0 to 35 are gone along with velocity 0 of note 36.
    Deliver();
    // 289 dropped: the first kept is note 36, velocity 1.
    EXPECT_EQ(Delivered(oldestKept), (Bytes{0x90, 36, 1}));
}

TEST_F(MidiPortsTest, SysexSplitAcrossTransfersArrivesAsOneMessage) {
    ASSERT_EQ(Activate(kCapture, 0), STATUS_SUCCESS);
    auto io = Retrieve(0);
    const Bytes message = kxmidi::MakeSysex(300, 8);
    const Bytes packets = kxmidi::DeviceEventPackets(message);
    // Dividing by 12 before multiplying by 4 keeps the cuts on packet boundaries. 300 bytes make
    // 100 packets or 400 bytes, so third is 132 and the transfers are 132, 132 and 136 bytes long.
    const size_t third = packets.size() / 12 * 4;
    Receive(Bytes(packets.begin(), packets.begin() + third));
    Deliver();
    EXPECT_FALSE(io->Done());
    Receive(Bytes(packets.begin() + third, packets.begin() + 2 * third));
    Receive(Bytes(packets.begin() + 2 * third, packets.end()));
    Deliver();
    auto none = Retrieve(0);
    EXPECT_EQ(Delivered(io), message);
    Deliver();
    EXPECT_FALSE(none->Done()); // nothing more: no empty messages
}

TEST_F(MidiPortsTest, ZeroPaddedTransfersGiveNoEmptyMessages) {
    ASSERT_EQ(Activate(kCapture, 0), STATUS_SUCCESS);
    Bytes transfer = kxmidi::DeviceEventPackets({0xB0, 0x07, 0x64});
    // One real packet is followed by 60 zero bytes, which read as 15 more packets. The second
    // retrieve would complete if one of them counted as a message.
    transfer.resize(64, 0);
    Receive(transfer);
    auto first = Retrieve(0);
    auto second = Retrieve(0);
    Deliver();
    EXPECT_EQ(Delivered(first), (Bytes{0xB0, 0x07, 0x64}));
    EXPECT_FALSE(second->Done());
}

// A 3-byte message does not fit in the 2-byte output. The retrieve completes with an error and no
// bytes instead of a truncated message.
TEST_F(MidiPortsTest, RetrieveTooSmallForTheMessageFailsEmpty) {
    ASSERT_EQ(Activate(kCapture, 0), STATUS_SUCCESS);
    auto small = Retrieve(0, 2);
    Receive(kxmidi::DeviceEventPackets({0x90, 0x40, 0x7F}));
    Deliver();
    ASSERT_TRUE(small->Done());
    EXPECT_TRUE(NT_ERROR(small->Result().status));
    EXPECT_EQ(small->Result().information, 0u);
}

TEST_F(MidiPortsTest, DataWhileNoCapturePortIsActiveAreDropped) {
    // The bytes must arrive before the activation: the test shows that a port does not receive
    // what came in before it was opened.
    Receive(kxmidi::DeviceEventPackets({0x90, 0x40, 0x7F}));
    ASSERT_EQ(Activate(kCapture, 0), STATUS_SUCCESS);
    auto io = Retrieve(0);
    Deliver();
    EXPECT_FALSE(io->Done());
}

// No worker step runs between the render request and the deactivation, so the request is still
// parked when its port closes. It must fail without its bytes reaching the link.
TEST_F(MidiPortsTest, DeactivationCompletesTheParkedRequestsOfItsPort) {
    ASSERT_EQ(Activate(kCapture, 1), STATUS_SUCCESS);
    ASSERT_EQ(Activate(kRender, 1), STATUS_SUCCESS);
    auto retrieve = Retrieve(1);
    Link().CompleteWrite(Midi()); // nothing in flight; keep the render request parked:
    auto render = Render(1, {0x90, 0x40, 0x7F});
    EXPECT_EQ(Deactivate(kCapture, 1), STATUS_SUCCESS);
    EXPECT_EQ(Deactivate(kRender, 1), STATUS_SUCCESS);
    ASSERT_TRUE(retrieve->Done());
    ASSERT_TRUE(render->Done());
    EXPECT_EQ(retrieve->Result().status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(render->Result().status, STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(Link().writes.empty());
}

// The request completes once its write has been handed to the link, without waiting for
// CompleteWrite. 100 bytes at three to a packet need 34 packets, or 136 bytes.
TEST_F(MidiPortsTest, RenderedSysexBecomesOneWriteOfItsPackets) {
    ASSERT_EQ(Activate(kRender, 0), STATUS_SUCCESS);
    const Bytes message = kxmidi::MakeSysex(100, 3);
    auto io = Render(0, message);
    EXPECT_FALSE(io->Done());
    EXPECT_EQ(Send(), STATUS_PENDING);
    ASSERT_TRUE(io->Done());
    EXPECT_EQ(io->Result().status, STATUS_SUCCESS);
    EXPECT_EQ(io->Result().information, 0u);
    ASSERT_EQ(Link().writes.size(), 1u);
    EXPECT_EQ(Link().writes[0], kxmidi::DeviceEventPackets(message)); // 34 packets
    EXPECT_EQ(Link().writes[0].size(), 136u);
}

// One write is outstanding at a time, whichever port it came from. A step that finds one in flight
// still returns STATUS_PENDING but adds nothing to the writes; STATUS_NO_MORE_ENTRIES comes only
// when no request is left.
TEST_F(MidiPortsTest, NothingIsSentWhileAWriteIsInFlight) {
    auto first = Render(1, {0x90, 0x40, 0x7F});
    auto second = Render(3, {0x80, 0x40, 0x00});
    auto third = Render(1, {0xF0, 0x01, 0xF7});
    EXPECT_EQ(Send(), STATUS_PENDING);
    EXPECT_EQ(Link().writes.size(), 1u);
    EXPECT_EQ(Send(), STATUS_PENDING); // still in flight
    EXPECT_EQ(Link().writes.size(), 1u);
    EXPECT_FALSE(second->Done());
    Link().CompleteWrite(Midi());
    Send();
    Link().CompleteWrite(Midi());
    Send();
    Link().CompleteWrite(Midi());
    EXPECT_EQ(Send(), STATUS_NO_MORE_ENTRIES);
    // The port number does not appear in the packets: requests from ports 1 and 3 both have 0 in
    // the high nibble of the first byte.
    const std::vector<Bytes> expected = {{0x09, 0x90, 0x40, 0x7F},
                                         {0x07, 0xF0, 0x01, 0xF7},
                                         {0x08, 0x80, 0x40, 0x00}};
    EXPECT_EQ(Link().writes, expected); // port 1 keeps its turn while its write is in flight
    EXPECT_TRUE(second->Done() && third->Done());
}

// Two complete messages in one request share a write. A SysEx left open by one request is finished
// by the next, and here a single step completes both requests.
TEST_F(MidiPortsTest, EveryRenderRequestSendsItsOwnMessages) {
    auto two = Render(0, {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7});
    Send();
    Link().CompleteWrite(Midi());
    auto opening = Render(0, {0xF0, 0x03, 0x04, 0x05});
    auto closing = Render(0, {0x06, 0xF7}); // a short request continues the open SysEx
    Send();
    // In the second write, 0x05 is left over when F0 03 04 fill a packet. It is held and joined
    // with 06 F7 from the next request, so no packet is sent part full in mid-message.
    const std::vector<Bytes> expected = {
        {0x07, 0xF0, 0x01, 0xF7, 0x07, 0xF0, 0x02, 0xF7},
        {0x04, 0xF0, 0x03, 0x04, 0x07, 0x05, 0x06, 0xF7}};
    EXPECT_EQ(Link().writes, expected);
    for (const auto& io : {two, opening, closing}) {
        ASSERT_TRUE(io->Done());
        EXPECT_EQ(io->Result().status, STATUS_SUCCESS);
    }
}

// The ports take turns, and each request is sent and completed before the next is made. The device
// side sorts what it reads into short messages and SysEx, so order is compared within each class
// and not between them.
TEST_F(MidiPortsTest, TenThousandRenderedMessagesGoOutWholeAndInOrder) {
    std::mt19937 rng(31);
    const std::vector<Bytes> messages = kxmidi::RandomMessages(rng, 10000, 2040);
    ReceivedMidi device;
    for (size_t i = 0; i < messages.size(); ++i) {
        auto io = Render(static_cast<uint32_t>(i % 4), messages[i]);
        ASSERT_EQ(Send(), STATUS_PENDING) << i;
        ASSERT_TRUE(io->Done());
        ASSERT_EQ(io->Result().status, STATUS_SUCCESS) << i;
        ASSERT_EQ(Link().writes.size(), 1u);
        device.Receive(Link().writes[0]);
        Link().writes.clear();
        // Ends the write in flight; without it the next step would send nothing and the check for
        // one write would fail.
        Link().CompleteWrite(Midi());
    }
    EXPECT_EQ(device.shortMessages, kxmidi::ShortOnly(messages));
    EXPECT_EQ(device.sysex, kxmidi::SysexOnly(messages));
}

// An empty request is a success, not an error, and must not put an empty write on the link.
TEST_F(MidiPortsTest, RenderWithoutMidiBytesSendsNothing) {
    auto io = Render(2, {});
    EXPECT_EQ(Send(), STATUS_NO_MORE_ENTRIES);
    ASSERT_TRUE(io->Done());
    EXPECT_EQ(io->Result().status, STATUS_SUCCESS);
    EXPECT_TRUE(Link().writes.empty());
}

// Each failure belongs to the request that met it: data bytes with no open SysEx, no room for the
// packets, and a failed send give three different statuses. None of them may block the request
// that follows.
TEST_F(MidiPortsTest, RefusedAndFailedRendersCompleteWithTheirStatus) {
    auto running = Render(0, {0x40, 0x7F});
    Send();
    EXPECT_EQ(running->Result().status, STATUS_INVALID_DEVICE_REQUEST);
    Link().failNextRoom = true;
    auto noRoom = Render(0, {0x90, 0x40, 0x7F});
    Send();
    EXPECT_EQ(noRoom->Result().status, STATUS_UNSUCCESSFUL);
    Link().nextSendStatus = STATUS_IO_TIMEOUT;
    auto failed = Render(0, {0x90, 0x40, 0x7F});
    Send();
    EXPECT_EQ(failed->Result().status, STATUS_IO_TIMEOUT);
    EXPECT_TRUE(Link().writes.empty());
    // No CompleteWrite was called after the failed send, so this request can go out only if that
    // send was not counted as in flight.
    auto next = Render(0, {0x90, 0x40, 0x7F}); // nothing was left in flight
    Send();
    EXPECT_EQ(next->Result().status, STATUS_SUCCESS);
    EXPECT_EQ(Link().writes.size(), 1u);
}

TEST_F(MidiPortsTest, AudioBlockingSysexIsReportedBeforeItIsWritten) {
    auto io = Render(0, {0xF0, 0x00, 0x3A, 0x7C, 0x22, 0x01, 0x7A, 0xF7});
    Send();
    EXPECT_EQ(Link().audioBlockingSysex, 1);
    EXPECT_EQ(Link().writes.size(), 1u); // the message itself still goes to the device
    // The second message is packed only once the first write is done. Otherwise the count would
    // stay at 1 without the message having been looked at.
    Link().CompleteWrite(Midi());
    // Same beginning as the first message but without 01 7A before the end, so a match on the
    // leading bytes alone would wrongly raise the count.
    auto other = Render(0, {0xF0, 0x00, 0x3A, 0x7C, 0x22, 0xF7});
    Send();
    EXPECT_EQ(Link().audioBlockingSysex, 1);
}

// Port 3 was not activated, yet its retrieve is parked and completed like the others. While the
// device is out of D0 a new request completes at once, and after D0 entry requests are parked
// again.
TEST_F(MidiPortsTest, LeavingD0CompletesEveryParkedRequestAndRefusesNewOnes) {
    ASSERT_EQ(Activate(kCapture, 0), STATUS_SUCCESS);
    std::vector<std::shared_ptr<simm::PendingIo>> parked = {Retrieve(0), Retrieve(3),
                                                            Render(1, {0x90, 0x40, 0x7F})};
    Model().OnD0Exit();
    Settle();
    for (const auto& io : parked) {
        ASSERT_TRUE(io->Done());
        EXPECT_EQ(io->Result().status, STATUS_DEVICE_NOT_CONNECTED);
    }
    auto late = Retrieve(0);
    ASSERT_TRUE(late->Done());
    EXPECT_EQ(late->Result().status, STATUS_DEVICE_NOT_CONNECTED);
    Model().OnD0Entry();
    auto again = Retrieve(0);
    EXPECT_FALSE(again->Done());
}

TEST_F(MidiPortsTest, RemovalLeavesNothingParked) {
    ASSERT_EQ(Activate(kCapture, 0), STATUS_SUCCESS);
    std::vector<std::shared_ptr<simm::PendingIo>> parked = {Retrieve(0), Retrieve(2),
                                                            Render(3, {0xF8})};
    _device->Remove();
    // The test's shared pointers keep the requests alive, so their results can still be read after
    // the device is gone.
    _device.reset();
    for (const auto& io : parked) {
        ASSERT_TRUE(io->Done());
        EXPECT_EQ(io->Result().status, STATUS_DEVICE_NOT_CONNECTED);
    }
}

} // namespace
