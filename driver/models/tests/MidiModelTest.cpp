// The MIDI models end to end: the virtual device's bulk endpoints on one side, the upper
// driver's MIDI requests on the other.
#include "MidiModelFixture.h"

#include <kx/KxInternalRequests.h>

namespace midimodels {
namespace {

const Bytes kNoteOn = {0x90, 0x40, 0x7F};
const Bytes kShortSysex = {0xF0, 0x01, 0x02, 0xF7};

TEST_P(EachMidiModel, ReadsWithTheBulkPipesPacketSize) {
    PlugIn(GetParam());
    EXPECT_EQ(Model().MaxReadLength(), usb->BulkPacketSize());
    EXPECT_EQ(Model().MaxWriteLength(), usb->BulkPacketSize());
}

// Time passes before the transfer is queued, so the note meets retrieves that are already waiting.
TEST_P(EachMidiModel, ANoteOnFromTheDeviceReachesAPendingRetrieve) {
    PlugIn(GetParam());
    ASSERT_EQ(peer->Activate(true, 0), STATUS_SUCCESS);
    peer->KeepRetrieving(0);
    Pass();
    Jacks().QueueTransfer({0x29, 0x90, 0x40, 0x7F}); // cable 2: the cable plays no part
    Pass();
    EXPECT_EQ(peer->Received(0), std::vector<Bytes>{kNoteOn});
}

// 300 bytes at 3 per event packet make 100 packets, or 400 bytes. In pieces of 136 that is three
// transfers (136, 136, 128); in pieces of 64 it is seven. The retrieve must still see one message,
// so the parser has to keep an unfinished SysEx from one transfer to the next.
TEST_P(EachMidiModel, ASysexSplitAcrossTransfersArrivesAsOneMessage) {
    PlugIn(GetParam());
    ASSERT_EQ(peer->Activate(true, 1), STATUS_SUCCESS);
    peer->KeepRetrieving(1);
    const Bytes sysex = kxmidi::MakeSysex(300, 7);
    const Bytes packets = kxmidi::DeviceEventPackets(sysex);
    ASSERT_EQ(packets.size(), 400u);
    // Three transfers where the pipe allows it, else as many of its packet size.
    const size_t chunk = std::min<size_t>(136, usb->BulkPacketSize());
    Jacks().QueueStream(packets, chunk);
    Pass(50);
    EXPECT_EQ(Jacks().InTransfers(), (400 + chunk - 1) / chunk);
    EXPECT_EQ(peer->Received(1), std::vector<Bytes>{sysex});
}

// The padding reads as event packets of four zero bytes. The comparison is with the exact list of
// messages, so a single empty message delivered for such a packet would fail the test.
TEST_P(EachMidiModel, ZeroPaddedTransfersGiveNoEmptyMessages) {
    PlugIn(GetParam());
    ASSERT_EQ(peer->Activate(true, 0), STATUS_SUCCESS);
    peer->KeepRetrieving(0);
    Jacks().SetZeroPadding(true);
    Jacks().QueueTransfer({0x09, 0x90, 0x40, 0x7F});
    Jacks().QueueTransfer({0x05, 0xF6, 0x00, 0x00}); // tune request
    Pass();
    EXPECT_EQ(peer->Received(0), (std::vector<Bytes>{kNoteOn, {0xF6}}));
    EXPECT_EQ(peer->Outstanding(0), simm::MidiPeer::kRetrieveDepth);
}

// The first transfer holds one packet and two spare bytes. If those two were kept for the next
// transfer, its packet would be read shifted by two bytes, as 0x08 0x80 0x08 0x80, and the second
// message would come out wrong.
TEST_P(EachMidiModel, OnlyWholePacketsOfATransferAreParsed) {
    PlugIn(GetParam());
    ASSERT_EQ(peer->Activate(true, 0), STATUS_SUCCESS);
    peer->KeepRetrieving(0);
    Jacks().QueueTransfer({0x09, 0x90, 0x40, 0x7F, 0x08, 0x80}); // two bytes too many
    Jacks().QueueTransfer({0x08, 0x80, 0x40, 0x00});
    Pass();
    EXPECT_EQ(peer->Received(0), (std::vector<Bytes>{kNoteOn, {0x80, 0x40, 0x00}}));
}

// 100 bytes make 33 full packets and one with a single byte: 34 packets, 136 bytes. They go out as
// one chunk where the pipe takes 136 bytes, and as 64, 64 and 8 at a packet size of 64.
TEST_P(EachMidiModel, ARenderedSysexReachesTheDeviceInChunksOfThePacketSize) {
    PlugIn(GetParam());
    ASSERT_EQ(peer->Activate(false, 2), STATUS_SUCCESS);
    const Bytes sysex = kxmidi::MakeSysex(100, 3);
    auto io = peer->Render(2, sysex);
    Pass();
    ASSERT_TRUE(io->Done());
    EXPECT_EQ(io->Result().status, STATUS_SUCCESS);
    const Bytes out = Jacks().OutBytes();
    ASSERT_EQ(out.size(), 34u * 4);
    EXPECT_EQ(MidiBytesOfPackets(out), sysex);
    std::vector<size_t> sizes;
    for (const Bytes& chunk : Jacks().OutChunks())
        sizes.push_back(chunk.size());
    if (usb->BulkPacketSize() >= 136)
        EXPECT_EQ(sizes, std::vector<size_t>{136});
    else
        EXPECT_EQ(sizes, (std::vector<size_t>{64, 64, 8}));
}

// Dropping the long SysEx must not harm what follows: the note and the 300-byte SysEx right behind
// it both have to arrive.
TEST_P(EachMidiModel, ASysexLongerThanTheWorkBufferFromTheDeviceIsDroppedWhole) {
    PlugIn(GetParam());
    ASSERT_EQ(peer->Activate(true, 0), STATUS_SUCCESS);
    peer->KeepRetrieving(0);
    const Bytes after = kxmidi::MakeSysex(300, 2);
    Bytes packets = kxmidi::DeviceEventPackets(kxmidi::MakeSysex(40000, 1));
    for (const Bytes& m : {kNoteOn, after}) {
        const Bytes p = kxmidi::DeviceEventPackets(m);
        packets.insert(packets.end(), p.begin(), p.end());
    }
    Jacks().QueueStream(packets, usb->BulkPacketSize());
    // The wait follows the queue and not a fixed time, because the number of transfers depends on
    // the packet size: the long SysEx alone is 53336 bytes of packets, 834 transfers at 64 bytes.
    while (Jacks().PendingInTransfers() != 0)
        Pass(100);
    Pass();
    const std::vector<Bytes> received = peer->Received(0);
    EXPECT_EQ(kxmidi::SysexOnly(received), std::vector<Bytes>{after});
    EXPECT_EQ(kxmidi::ShortOnly(received), std::vector<Bytes>{kNoteOn});
}

// The SysEx is spread over several render requests, so its length is known to be too great only
// after some of them have been taken. None of its bytes may reach the device, not even those of
// the early requests.
TEST_P(EachMidiModel, ARenderedSysexLongerThanTheWorkBufferIsRefusedWhole) {
    PlugIn(GetParam());
    ASSERT_EQ(peer->Activate(false, 0), STATUS_SUCCESS);
    const Bytes big = kxmidi::MakeSysex(40000, 4);
    std::vector<std::shared_ptr<simm::PendingIo>> pieces;
    for (size_t at = 0; at < big.size(); at += simm::MidiPeer::kMaxRenderBytes) {
        const size_t n = std::min(simm::MidiPeer::kMaxRenderBytes, big.size() - at);
        Bytes piece(big.begin() + static_cast<long>(at), big.begin() + static_cast<long>(at + n));
        if (at + n == big.size()) // the request that ends it carries one more SysEx
            piece.insert(piece.end(), kShortSysex.begin(), kShortSysex.end());
        pieces.push_back(peer->Render(0, piece));
        Pass(5);
    }
    const Bytes sysex = kxmidi::MakeSysex(100, 8);
    peer->Render(0, sysex);
    Pass();
    ASSERT_TRUE(pieces.back()->Done());
    // Refusal goes by message but status by request: the last request fails because the long SysEx
    // ends in it, yet the short SysEx it also carries is sent, and so is the render after it.
    EXPECT_EQ(pieces.back()->Result().status, STATUS_INVALID_DEVICE_REQUEST);
    Bytes expected = kShortSysex;
    expected.insert(expected.end(), sysex.begin(), sysex.end());
    EXPECT_EQ(MidiBytesOfPackets(Jacks().OutBytes()), expected);
}

// Retrieves parked on two capture ports and render requests behind a write the device
// never answers, then the device goes.
class RemovalOfAMidiModel : public EachMidiModel {
  protected:
    // Five renders are queued while the device leaves the first write unanswered, so removal finds
    // one in flight and others waiting behind it. The peer is kept past the device, since the
    // outcome is read from it afterwards.
    void ParkThenRemove(bool surprise) {
        PlugIn(GetParam());
        ASSERT_EQ(peer->Activate(true, 0), STATUS_SUCCESS);
        ASSERT_EQ(peer->Activate(true, 3), STATUS_SUCCESS);
        ASSERT_EQ(peer->Activate(false, 1), STATUS_SUCCESS);
        peer->KeepRetrieving(0);
        peer->KeepRetrieving(3);
        Jacks().SetOutMode(simm::MidiOutMode::Never); // the first write stays in flight
        std::vector<std::shared_ptr<simm::PendingIo>> renders;
        for (int k = 0; k < 5; ++k)
            renders.push_back(peer->Render(1, kNoteOn));
        Pass();
        EXPECT_EQ(peer->Outstanding(0), simm::MidiPeer::kRetrieveDepth);
        EXPECT_TRUE(Model().MidiWriteInFlight());
        if (surprise)
            device->SurpriseRemove();
        else
            device->Remove();
        // With device empty, TearDown skips its own Remove, so the device is not removed twice.
        device.reset();
        for (uint32_t port : {0u, 3u}) {
            EXPECT_EQ(peer->Outstanding(port), 0) << port;
            // Compares the whole list: each parked retrieve fails exactly once, and none is sent
            // again to the departing device.
            EXPECT_EQ(peer->Failed(port),
                      std::vector<NTSTATUS>(simm::MidiPeer::kRetrieveDepth,
                                            STATUS_DEVICE_NOT_CONNECTED))
                << port;
        }
        for (const auto& io : renders)
            EXPECT_TRUE(io->Done());
    }
};

TEST_P(RemovalOfAMidiModel, CompletesEveryParkedRequest) { ParkThenRemove(false); }
TEST_P(RemovalOfAMidiModel, BySurpriseCompletesEveryParkedRequest) { ParkThenRemove(true); }

INSTANTIATE_TEST_SUITE_P(Models, RemovalOfAMidiModel, ::testing::ValuesIn(kMidiModelIds),
                         ProductIdName);

// The retrieves that sleep completes are not renewed by themselves, so KeepRetrieving is called
// again after the resume. Activate is not: the port's activation has to outlast the sleep.
TEST_P(EachMidiModel, SleepCompletesParkedRetrievesAndMidiRunsAgainAfterIt) {
    PlugIn(GetParam());
    ASSERT_EQ(peer->Activate(true, 0), STATUS_SUCCESS);
    peer->KeepRetrieving(0);
    Pass();
    ASSERT_EQ(device->Sleep(), STATUS_SUCCESS);
    EXPECT_EQ(peer->Outstanding(0), 0);
    EXPECT_EQ(peer->Failed(0),
              std::vector<NTSTATUS>(simm::MidiPeer::kRetrieveDepth, STATUS_DEVICE_NOT_CONNECTED));
    ASSERT_EQ(device->Resume(), STATUS_SUCCESS);
    peer->KeepRetrieving(0);
    Jacks().QueueTransfer({0x09, 0x90, 0x40, 0x7F});
    Pass();
    EXPECT_EQ(peer->Received(0), std::vector<Bytes>{kNoteOn});
}

// Brackets the time-out: the write is still in flight after 4000 ms and gone after 5100 ms. The
// first message is lost with it, and the device receives only the second.
TEST_P(EachMidiModel, AWriteTheDeviceNeverAnswersTimesOutAndFreesMidiOut) {
    PlugIn(GetParam());
    ASSERT_EQ(peer->Activate(false, 0), STATUS_SUCCESS);
    Jacks().SetOutMode(simm::MidiOutMode::Never);
    auto first = peer->Render(0, kNoteOn);
    Pass(4000);
    EXPECT_TRUE(Model().MidiWriteInFlight());
    Pass(1100);
    EXPECT_FALSE(Model().MidiWriteInFlight());
    Jacks().SetOutMode(simm::MidiOutMode::Accept);
    auto second = peer->Render(0, {0x80, 0x40, 0x00});
    Pass();
    ASSERT_TRUE(second->Done());
    EXPECT_EQ(Jacks().OutBytes(), (Bytes{0x08, 0x80, 0x40, 0x00}));
}

// Three payload bytes fill a 4-byte packet, hence the factor 3 / 4: with 64-byte chunks the SysEx
// is 144 bytes, which makes 48 packets or 192 bytes, exactly three chunks. The time-out must also
// end a write that stops at a later chunk, after the first has gone through.
TEST_P(EachMidiModel, EveryChunkOfAWriteHasItsOwnTimeOut) {
    PlugIn(GetParam());
    ASSERT_EQ(peer->Activate(false, 0), STATUS_SUCCESS);
    // A SysEx long enough for three chunks; the device takes the first and then no more.
    const size_t length = 3 * usb->BulkPacketSize() * 3 / 4;
    Jacks().SetOutMode(simm::MidiOutMode::Never, 0, 0, 1);
    peer->Render(0, kxmidi::MakeSysex(length, 5));
    Pass(100);
    EXPECT_EQ(Jacks().OutChunks().size(), 1u);
    EXPECT_TRUE(Model().MidiWriteInFlight());
    Pass(5100);
    EXPECT_FALSE(Model().MidiWriteInFlight());
}

// Three chunks at 3000 ms each take about 9000 ms, more than the time-out allows a single chunk.
// One time-out over the whole write would cut the SysEx short; a time-out per chunk lets it
// through.
TEST_P(EachMidiModel, ASlowDeviceGetsEveryChunk) {
    PlugIn(GetParam());
    ASSERT_EQ(peer->Activate(false, 0), STATUS_SUCCESS);
    Jacks().SetOutMode(simm::MidiOutMode::Delay, 3000LL * ksim::kSimTicksPerMs);
    const Bytes sysex = kxmidi::MakeSysex(3 * usb->BulkPacketSize() * 3 / 4, 9);
    peer->Render(0, sysex);
    Pass(20000);
    EXPECT_FALSE(Model().MidiWriteInFlight());
    EXPECT_EQ(MidiBytesOfPackets(Jacks().OutBytes()), sysex);
}

// Just one chunk is refused. The note-on in it is neither repeated nor allowed to hold up the
// control change behind it, so the device ends up with the second message alone.
TEST_P(EachMidiModel, AStalledWriteLosesItsMessageOnlyAndMidiOutGoesOn) {
    PlugIn(GetParam());
    ASSERT_EQ(peer->Activate(false, 0), STATUS_SUCCESS);
    Jacks().SetOutMode(simm::MidiOutMode::Fail, 0, 1);
    peer->Render(0, kNoteOn);
    peer->Render(0, {0xB0, 0x07, 0x64});
    Pass();
    EXPECT_EQ(Jacks().OutRefused(), 1u);
    EXPECT_EQ(Jacks().OutBytes(), (Bytes{0x0B, 0xB0, 0x07, 0x64}));
}

INSTANTIATE_TEST_SUITE_P(Models, EachMidiModel, ::testing::ValuesIn(kMidiModelIds),
                         ProductIdName);

// The SysEx that asks a device to run without audio, and its near misses.
struct BlockingCase {
    USHORT productId;
    Bytes sysex;
    // Expected value of AudioBlocked() once the SysEx has been rendered.
    bool blocks;
};

class AudioBlockingSysex : public MidiModelTest, public ::testing::WithParamInterface<BlockingCase> {};

const Bytes kBlocking = {0xF0, 0x00, 0x3A, 0x7C, 0x22, 0x05, 0x7A, 0xF7};
// Differs from kBlocking in the seventh byte only, so a comparison that stops before that byte
// would take it for the real one.
const Bytes kNearMiss = {0xF0, 0x00, 0x3A, 0x7C, 0x22, 0x05, 0x7B, 0xF7};

TEST_P(AudioBlockingSysex, BlocksAudioStartsOnlyOnTheDevicesThatObeyIt) {
    const BlockingCase& c = GetParam();
    PlugIn(c.productId);
    ASSERT_EQ(peer->Activate(false, 0), STATUS_SUCCESS);
    peer->Render(0, c.sysex);
    Pass();
    EXPECT_EQ(Model().AudioBlocked(), c.blocks);
    // The message itself goes to the device in every case.
    EXPECT_EQ(MidiBytesOfPackets(Jacks().OutBytes()), c.sysex);
}

// Product 0xA368 appears with both messages: the near miss proves something only on a device that
// obeys the exact SysEx.
INSTANTIATE_TEST_SUITE_P(
    Devices, AudioBlockingSysex,
    ::testing::Values(BlockingCase{0xA368, kBlocking, true}, BlockingCase{0xA36A, kBlocking, true},
                      BlockingCase{0xA36F, kBlocking, true}, BlockingCase{0xA36D, kBlocking, false},
                      BlockingCase{0xA370, kBlocking, false}, BlockingCase{0xC581, kBlocking, false},
                      BlockingCase{0x9646, kBlocking, false}, BlockingCase{0x9647, kBlocking, false},
                      BlockingCase{0xA368, kNearMiss, false}));

// Real-time bytes and SysEx: a real-time packet between SysEx packets is delivered on its
// own and the SysEx goes on; a real-time byte among a SysEx's own bytes ends (drops) it.
TEST_F(MidiModelTest, RealTimeBytesAndSysexFromTheDevice) {
    PlugIn(0x9646);
    ASSERT_EQ(peer->Activate(true, 0), STATUS_SUCCESS);
    peer->KeepRetrieving(0);
    // The first SysEx is made of a 3-byte start and a 3-byte end packet, with 0xF8 in a
    // single-byte packet between them; it arrives joined, as six bytes.
    Jacks().QueueTransfer({0x04, 0xF0, 0x01, 0x02, 0x0F, 0xF8, 0x00, 0x00, 0x07, 0x03, 0x04, 0xF7});
    // Here 0xFE sits among the three bytes of the start packet. The SysEx is dropped, its end
    // packet yields nothing, and 0xFE is not delivered as a message either.
    Jacks().QueueTransfer({0x04, 0xF0, 0x05, 0xFE, 0x06, 0x06, 0xF7, 0x00});
    Pass();
    const std::vector<Bytes> received = peer->Received(0);
    EXPECT_EQ(kxmidi::SysexOnly(received), (std::vector<Bytes>{{0xF0, 0x01, 0x02, 0x03, 0x04, 0xF7}}));
    EXPECT_EQ(kxmidi::ShortOnly(received), (std::vector<Bytes>{{0xF8}}));
}

// The 0xF8 makes the whole request fail and nothing of it is sent, neither the bytes before it nor
// those after it. The parser must be usable again at once: the next render, a lone 0xF8, goes out
// as a single-byte packet.
TEST_F(MidiModelTest, ARealTimeByteInsideARenderedSysexEndsIt) {
    PlugIn(0x9646);
    ASSERT_EQ(peer->Activate(false, 0), STATUS_SUCCESS);
    auto io = peer->Render(0, {0xF0, 0x01, 0xF8, 0x02, 0xF7});
    Pass();
    ASSERT_TRUE(io->Done());
    EXPECT_EQ(io->Result().status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_TRUE(Jacks().OutBytes().empty());
    peer->Render(0, {0xF8}); // on its own it is a message
    Pass();
    EXPECT_EQ(Jacks().OutBytes(), (Bytes{0x0F, 0xF8, 0x00, 0x00}));
}

TEST_F(MidiModelTest, TheBlockingSysexCountsOnlyItsOwnBytes) {
    PlugIn(0xA368);
    ASSERT_EQ(peer->Activate(false, 0), STATUS_SUCCESS);
    // A longer message first leaves its bytes behind in the work buffer.
    Bytes longer = {0xF0, 0x00, 0x3A, 0x7C, 0x22, 0x05, 0x7A, 0x01, 0x02, 0xF7};
    // Makes the longer message depart from the blocking SysEx at its seventh byte, so it does not
    // start with the full blocking sequence itself.
    longer[6] = 0x7B;
    peer->Render(0, longer);
    // Ends after the first five bytes of the blocking SysEx. Whatever the longer message left
    // further on in the buffer must not count towards a match.
    peer->Render(0, {0xF0, 0x00, 0x3A, 0x7C, 0x22, 0xF7});
    Pass();
    EXPECT_FALSE(Model().AudioBlocked());
}

// Builds the machine by hand because PlugIn would create the product's full layout. Audio is
// blocked from the start here, with no SysEx sent, and MIDI input must work all the same.
TEST_F(MidiModelTest, AMidiOnlyA368RunsMidiWithAudioBlocked) {
    machine = std::make_unique<simm::Machine>();
    ASSERT_EQ(machine->LoadDriver(DriverEntry), STATUS_SUCCESS);
    usb = std::make_shared<simm::VirtualMidiDevice>(
        simm::MidiOnly(*simm::LayoutForProduct(0xA368)));
    device = machine->PlugIn(usb);
    ASSERT_NE(device, nullptr);
    peer = std::make_unique<simm::MidiPeer>(*device);
    EXPECT_TRUE(Model().AudioBlocked());
    ASSERT_EQ(peer->Activate(true, 0), STATUS_SUCCESS);
    peer->KeepRetrieving(0);
    Jacks().QueueTransfer({0x09, 0x90, 0x40, 0x7F});
    Pass();
    EXPECT_EQ(peer->Received(0), std::vector<Bytes>{kNoteOn});
}

} // namespace
} // namespace midimodels
