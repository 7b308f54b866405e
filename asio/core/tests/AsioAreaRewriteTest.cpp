// Any process with the device open can rewrite the area. A tick trusts only
// the acknowledgement, the pending count and the device's write position;
// anything invalid among them is a missing acknowledgement.
#include <gtest/gtest.h>

#include <cstring>

#include "AsioDriverFixture.h"
#include "AsioSharedWords.h"

namespace {

constexpr int32_t kFrames = 256;

// Each test begins with a started driver of two inputs and two outputs; area and header are two
// views of the same shared memory.
class AsioAreaRewrite : public ::testing::Test {
  protected:
    void SetUp() override {
        f.MakeHost();
        ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), kFrames));
        ASSERT_EQ(f.host->Start(), ASE_OK);
        area = f.device.Area();
        header = reinterpret_cast<AsioBufferHeader*>(area);
    }
    // Step moves the device on first, so that the exchange run by Fire finds the new frames.
    void Tick(uint32_t frames) {
        f.device.Step(frames);
        f.timer.Fire();
    }
    AsioDriverFixture f;
    uint8_t* area = nullptr;
    AsioBufferHeader* header = nullptr;
};

TEST_F(AsioAreaRewrite, InvalidSharedWordsAskForAResetAndCopyNothing) {
    // A ring holds 144000 bytes of 3-byte samples. Positions run from 0 to below that size, so the
    // size itself is already invalid, and 301 is one byte past the sample boundary at 300.
    const uint32_t ringBytes = 48000 * 3;
    const struct {
        const char* what;
        size_t offset;
        uint32_t value;
    } cases[] = {
        {"ack cleared", offsetof(AsioBufferHeader, ack), 0},
        {"ack the magic itself", offsetof(AsioBufferHeader, ack), kAsioBufferMagic},
        {"write position at the ring's end", offsetof(AsioBufferHeader, inputWritePos), ringBytes},
        {"write position far past the ring", offsetof(AsioBufferHeader, inputWritePos), 0xFFFFFFF0},
        {"write position inside a sample", offsetof(AsioBufferHeader, inputWritePos), 301},
    };
    for (const auto& c : cases) {
        // The driver runs on from case to case, so the counts are compared with their values
        // before the bad word.
        const size_t resets = f.host->CountMessages(kAsioResetRequest);
        const size_t switches = f.host->SwitchCount();
        auto* input0 = static_cast<uint8_t*>(f.host->Infos()[0].buffers[0]);
        // The two halves lie back to back, so 2 * 256 * 3 = 1536 bytes from the first cover both.
        std::vector<uint8_t> before(input0, input0 + 2 * kFrames * 3);
        f.device.Step(kFrames);
        // The word is spoiled between the device's step and the timer's call, so that the exchange
        // is what meets it.
        StoreSharedWord(area, c.offset, c.value);
        f.timer.Fire();
        EXPECT_EQ(f.host->CountMessages(kAsioResetRequest), resets + 1) << c.what;
        EXPECT_EQ(f.host->SwitchCount(), switches) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(input0, input0 + 2 * kFrames * 3), before) << c.what;
        // The device puts its words right; the exchange goes on.
        StoreSharedWord(area, offsetof(AsioBufferHeader, ack), kAsioBufferAck);
        Tick(kFrames);
        // Still one request: a good tick after the bad one asks for nothing more and needs no new
        // buffers.
        EXPECT_EQ(f.host->CountMessages(kAsioResetRequest), resets + 1) << c.what;
    }
}

TEST_F(AsioAreaRewrite, RewrittenLayoutWordsAreIgnored) {
    Tick(kFrames); // the first half
    ASSERT_EQ(f.host->SwitchCount(), 2u);
    // Offsets, sizes, addresses and positions the driver keeps for itself.
    header->bufferBytes = 0xFFFFFFF0;
    header->inputReadPos = 0x7FFFFFFF;
    header->halfIndex = 7;
    header->inputCount = 200;
    header->outputCount = 200;
    header->userRecordOffset = 0xFFFFFF00;
    auto* inputs = reinterpret_cast<AsioInputChannelDescriptor*>(area + kAsioHeaderSize);
    inputs[0].ringOffset = 0xFFFFFFFF;
    inputs[1].ringBytes = 1;
    // The 124-byte header is followed by descriptors of 48 bytes each: two inputs, two outputs,
    // then the user records from 124 + 4 * 48 = 316.
    auto* outputs = reinterpret_cast<AsioOutputChannelDescriptor*>(area + 124 + 2 * 48);
    outputs[0].writePos = 0xFFFFFFFC;
    outputs[1].ringOffset = 0x1AFFFFF;
    auto* records = reinterpret_cast<AsioUserChannelRecord*>(area + 124 + 4 * 48);
    for (int i = 0; i < 4; ++i) {
        records[i].fillOffset = 0xFFFFFFF0;
        records[i].half0Address = 0x10;
        records[i].bytes = 0xFFFFFFFF;
    }
    // Eight ticks of 128 frames make 1024 frames, four more halves, which takes the switches from
    // 2 to 6.
    for (int i = 0; i < 8; ++i) {
        Tick(kFrames / 2);
    }
    EXPECT_EQ(f.host->SwitchCount(), 6u);
    EXPECT_EQ(f.host->CountMessages(kAsioResetRequest), 0u);
    const auto switches = f.host->Switches();
    // Switch 0 comes before any recorded half, so switch k carries half k - 1: switch 1 holds
    // frames 0 to 255, each as three bytes, lowest first.
    for (size_t k = 1; k < switches.size(); ++k) {
        std::vector<uint8_t> expected;
        for (uint32_t frame = 0; frame < kFrames; ++frame) {
            uint32_t v = FakeAsioDevice::InputSample(1, (k - 1) * kFrames + frame, 24);
            expected.insert(expected.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                             static_cast<uint8_t>(v >> 16)});
        }
        EXPECT_EQ(switches[k].inputs[1], expected) << k;
    }
    // The mirrors are written again from the driver's own values.
    EXPECT_EQ(header->inputReadPos, 5u * kFrames * 3);
    // Five halves have passed. The output ring holds four, so its position has wrapped to 1 * 768,
    // while the larger input ring stands at 3840.
    EXPECT_EQ(outputs[0].writePos, (5u % 4) * kFrames * 3);
}

} // namespace
