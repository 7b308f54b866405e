// Producer and consumer threads on one ring: every byte arrives once, in order.
#include "rings/MidiRingBuffer.h"
#include "rings/RingBuffer.h"

#include <gtest/gtest.h>
#include <ksim/Threads.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "kernel/PoolBalanceFixture.h"

namespace {

using RingConcurrencyTest = PoolBalanceTest;

// 262144 bytes, 1024 times the size of the ring they pass through.
constexpr uint32_t kTotalBytes = 1u << 18;

// The product stays below 2^32 for all positions used. A position one lap of the 256-byte ring
// later gives a value 96 higher (256 * 131 / 8 = 4192, modulo 256), so a stale byte from the lap
// before is noticed.
uint8_t ByteAt(uint32_t position) {
    return static_cast<uint8_t>((position * 131u) >> 3);
}

// The two sides use different chunk sizes, up to 97 and 61, so their boundaries drift against each
// other. They cannot block each other: a reader is refused only when at most 60 bytes are held,
// which leaves at least 196 free, enough for the largest write.
TEST_F(RingConcurrencyTest, ByteRingDeliversEveryByteInOrder) {
    RingBuffer ring;
    ASSERT_TRUE(ring.Create(256));
    std::atomic<bool> done{false};
    std::atomic<uint32_t> mismatches{0};
    {
        ksim::SimWorker producer([&] {
            uint32_t sent = 0;
            uint8_t chunk[97];
            for (uint32_t round = 0; sent < kTotalBytes; ++round) {
                uint32_t n = 1 + round % 97;
                // The last chunk is cut so that the total is met exactly; the consumer does the
                // same and would otherwise wait for bytes that never come.
                if (n > kTotalBytes - sent) {
                    n = kTotalBytes - sent;
                }
                for (uint32_t i = 0; i < n; ++i) {
                    chunk[i] = ByteAt(sent + i);
                }
                while (ring.Write(n, chunk) != n) {
                    std::this_thread::yield();
                }
                sent += n;
            }
        });
        ksim::SimWorker consumer([&] {
            uint32_t received = 0;
            uint8_t chunk[61];
            for (uint32_t round = 0; received < kTotalBytes; ++round) {
                uint32_t n = 1 + round % 61;
                if (n > kTotalBytes - received) {
                    n = kTotalBytes - received;
                }
                // A refused read takes nothing, so received stays as it is. The loop still
                // advances round, so the next attempt asks for another size.
                if (ring.Read(n, chunk) != n) {
                    std::this_thread::yield();
                    continue;
                }
                for (uint32_t i = 0; i < n; ++i) {
                    if (chunk[i] != ByteAt(received + i)) {
                        mismatches.fetch_add(1);
                    }
                }
                received += n;
            }
            done = true;
        });
        ksim::SimWorker observer([&] {
            while (!done) {
                const uint32_t held = ring.BytesAvailable();
                const uint32_t free = ring.FreeSpace(false);
                // The two values are read at different moments, so their sum proves nothing and
                // each is checked against its own limit. An unsigned count that fell below zero
                // would show up here as a huge number.
                if (held > 255 || free > 256) {
                    mismatches.fetch_add(1);
                }
                std::this_thread::yield();
            }
        });
    }
    EXPECT_EQ(mismatches.load(), 0u);
    EXPECT_EQ(ring.BytesAvailable(), 0u);
}

// Each packet has exactly one byte with the top bit set, the second. Packet 200 is 09 98 48 01.
// The 14 bits in the last two bytes repeat after 16384 packets, far more than the ring can hold at
// once.
TEST_F(RingConcurrencyTest, MidiRingKeepsItsStatusCountWhileFilledAndDrained) {
    MidiRingBuffer ring;
    ASSERT_TRUE(ring.Create(1024));
    constexpr uint32_t kPackets = 20000;
    std::atomic<uint32_t> mismatches{0};
    {
        ksim::SimWorker producer([&] {
            for (uint32_t p = 0; p < kPackets; ++p) {
                const uint8_t packet[4] = {0x09, static_cast<uint8_t>(0x90 | (p & 0x0F)),
                                           static_cast<uint8_t>(p & 0x7F),
                                           static_cast<uint8_t>((p >> 7) & 0x7F)};
                while (ring.Write(4, packet) != 4u) {
                    std::this_thread::yield();
                }
            }
        });
        ksim::SimWorker consumer([&] {
            uint32_t p = 0;
            while (p < kPackets) {
                uint8_t packet[4];
                uint8_t peeked[4];
                if (ring.BytesAvailable() < 4u || ring.Peek(4, peeked) != 4u) {
                    std::this_thread::yield();
                    continue;
                }
                if (ring.Read(4, packet) != 4u) { // single reader: what was peeked is still there
                    mismatches.fetch_add(1);
                    continue;
                }
                const uint8_t expected[4] = {0x09, static_cast<uint8_t>(0x90 | (p & 0x0F)),
                                             static_cast<uint8_t>(p & 0x7F),
                                             static_cast<uint8_t>((p >> 7) & 0x7F)};
                for (int i = 0; i < 4; ++i) {
                    if (packet[i] != expected[i] || peeked[i] != expected[i]) {
                        mismatches.fetch_add(1);
                    }
                }
                // The producer may be writing at this moment, so only the range can be checked:
                // 1023 bytes hold at most 255 whole packets. The exact value, 0, is checked once
                // both threads are done.
                const int32_t status = ring.StatusCount();
                if (status < 0 || status > 255) {
                    mismatches.fetch_add(1);
                }
                ++p;
            }
        });
    }
    EXPECT_EQ(mismatches.load(), 0u);
    EXPECT_EQ(ring.StatusCount(), 0);
    EXPECT_EQ(ring.BytesAvailable(), 0u);
}

} // namespace
