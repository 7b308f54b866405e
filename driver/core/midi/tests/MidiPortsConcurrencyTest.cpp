// Received transfers arrive on another thread while the worker step delivers
// to retrieve requests kept pending as the capture pin keeps them: 10,000
// random messages arrive once each, each class in its order.
#include <gtest/gtest.h>
#include <ksim/Threads.h>

#include <atomic>
#include <random>
#include <thread>

#include "midi/MidiPorts.h"
#include "support/MidiPortsFixture.h"

namespace {

using namespace midiports;
using kxmidi::Bytes;

constexpr size_t kMessages = 10000;
constexpr size_t kWindow = 24; // messages sent ahead of delivery (the wire's pace)
constexpr size_t kRetrievesPending = 4;

TEST_F(MidiPortsTest, MessagesReceivedWhileDeliveringArriveOnceInOrder) {
    std::mt19937 rng(77);
    const std::vector<Bytes> messages = kxmidi::RandomMessages(rng, kMessages, 1000);
    ASSERT_EQ(Activate(kCapture, 0), STATUS_SUCCESS);

    std::atomic<size_t> delivered{0};
    std::atomic<bool> failed{false};
    std::vector<Bytes> received;
    {
        ksim::SimWorker device([&] {
            std::mt19937 cuts(5);
            Bytes transfer;
            for (size_t i = 0; i < messages.size(); ++i) {
                while (i >= delivered.load() + kWindow && !failed.load()) {
                    std::this_thread::yield();
                }
                const Bytes packets = kxmidi::DeviceEventPackets(messages[i]);
                transfer.insert(transfer.end(), packets.begin(), packets.end());
                if (transfer.size() >= 4 * (1 + cuts() % 16) || i + 1 == messages.size()) {
                    Midi().ReceiveTransfer(transfer.data(), static_cast<uint32_t>(transfer.size()));
                    transfer.clear();
                }
            }
        });
        std::vector<std::shared_ptr<simm::PendingIo>> pending;
        while (received.size() < messages.size() && !failed.load()) {
            while (pending.size() < kRetrievesPending) {
                pending.push_back(_device->InternalDeviceControlAsync(
                    KX_INTERNAL_IOCTL_MIDI_RETRIEVE, PortRequest(kCapture, 0), 1024));
            }
            Midi().DeliverMidiIn();
            // Retrieves of one port complete in the order they were sent.
            while (!pending.empty() && pending.front()->Done()) {
                const simm::IoResult r = pending.front()->Result();
                if (r.status != STATUS_SUCCESS) {
                    ADD_FAILURE() << "retrieve failed: 0x" << std::hex << r.status;
                    failed.store(true);
                }
                received.emplace_back(r.output.begin(), r.output.begin() + r.information);
                pending.erase(pending.begin());
                delivered.fetch_add(1);
            }
            std::this_thread::yield();
        }
        for (const auto& io : pending) {
            EXPECT_FALSE(io->Done());
        }
        Model().OnD0Exit(); // completes the retrieves still pending
    }
    EXPECT_EQ(kxmidi::ShortOnly(received), kxmidi::ShortOnly(messages));
    EXPECT_EQ(kxmidi::SysexOnly(received), kxmidi::SysexOnly(messages));
    EXPECT_EQ(Midi().DroppedShortMessages(), 0u);
    EXPECT_EQ(Midi().SysexInCounters().evictedMessages, 0u);
}

} // namespace
