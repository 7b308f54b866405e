// A process that rewrites the mapped ASIO area while the stream runs gets silence or a
// refused attach; the kernel never touches memory outside its buffers.
#include <atomic>
#include <random>
#include <thread>

#include "device/tests/support/AudioDeviceFixture.h"

namespace {

TEST_F(AudioDeviceTest, HostileWriterNeverMovesTheKernelOutsideTheArea) {
    auto peer = AttachedHost({{0, 1}, {0, 1}, 64, 24, 48000});
    ASSERT_EQ(peer->Start(), STATUS_SUCCESS);
    uint8_t* area = peer->Area();
    std::atomic<bool> stop{false};
    // Rewrites the header, descriptors and kernel records, and now and then every word
    // the kernel relies on, with values chosen to hurt.
    std::thread hostile([&] {
        std::mt19937 random(12345);
        const uint32_t nasty[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF0,
                                  kAsioAreaSize, kAsioAreaSize - 1, 0x700000, 185, 186, 20};
        const uint32_t kernelRecords = peer->View().Header().kernelRecordOffset;
        while (!stop.load()) {
            uint32_t offset;
            switch (random() % 3) {
            case 0:
                offset = (random() % (kAsioHeaderSize / 4)) * 4;
                break;
            case 1:
                offset = kAsioHeaderSize + (random() % (4 * kAsioDescriptorSize / 4)) * 4;
                break;
            default:
                offset = kernelRecords + (random() % (4 * kAsioKernelRecordSize / 4)) * 4;
                break;
            }
            const uint32_t value = random() % 2 ? nasty[random() % std::size(nasty)] : random();
            std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(area + offset)).store(value);
        }
    });
    std::vector<uint8_t> capture(48 * 3, 0x55), render[2];
    int refused = 0;
    for (int q = 0; q < 3000; ++q) {
        ChannelBufferSet set;
        set.frameCount = 48;
        set.inputs[0] = capture.data();
        set.inputs[1] = capture.data();
        for (int c = 0; c < 2; ++c) {
            render[c].assign(48 * 3, 0);
            set.outputs[c] = render[c].data();
        }
        // The writer is the host here: nothing of the host side reads the area.
        Audio()->RunQuantum(&set, nullptr);
        if (q % 100 == 99) {
            // The host announces whatever the area holds now.
            if (peer->Ready() != STATUS_SUCCESS)
                ++refused;
        }
    }
    stop = true;
    hostile.join();
    EXPECT_GT(refused, 0);
    peer->Stop();
}

} // namespace
