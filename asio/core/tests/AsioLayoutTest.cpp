// The area's layout: the worked example, the spare input, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AsioLayout.h"

namespace {

// Plans the layout of the shared area for given channels, frames, sample width and rate, writes it
// into a byte vector and checks offsets and records against worked figures. PlanAsioLayout does
// the arithmetic and the refusals, and WriteAsioLayout then turns an accepted plan into the
// header, descriptors and channel records. Infos supplies the host's request with inputs first and
// outputs after them, each numbered from 0; tests that need other numbers overwrite them. At
// copies a record out of the bytes at an offset.
std::vector<ASIOBufferInfo> Infos(uint32_t inputs, uint32_t outputs) {
    std::vector<ASIOBufferInfo> infos;
    for (uint32_t i = 0; i < inputs; ++i) {
        infos.push_back(ASIOBufferInfo{ASIOTrue, static_cast<int32_t>(i), {}});
    }
    for (uint32_t o = 0; o < outputs; ++o) {
        infos.push_back(ASIOBufferInfo{ASIOFalse, static_cast<int32_t>(o), {}});
    }
    return infos;
}

// A copy of a packed record, so that its fields can be compared by reference.
template <typename T> T At(const std::vector<uint8_t>& area, uint32_t offset) {
    T record;
    std::memcpy(&record, area.data() + offset, sizeof(record));
    return record;
}

TEST(AsioLayout, WorkedExampleTwoByTwoAt512Frames24Bits) {
    auto infos = Infos(2, 2);
    AsioLayout layout;
    ASSERT_EQ(PlanAsioLayout(infos.data(), 4, 512, 24, 48000, 2048, &layout), ASE_OK);
    ASSERT_EQ(layout.inputs.size(), 2u);
    ASSERT_EQ(layout.outputs.size(), 2u);
    // 512 frames of 3 bytes are 1536 bytes, 0x600, per half. Two halves and a gap of 0x400 make
    // 0x1000, the distance from one input to the next.
    EXPECT_EQ(layout.bufferBytes, 1536u);
    EXPECT_EQ(layout.inputs[0].half0Offset, 0x100000u);
    EXPECT_EQ(layout.inputs[0].half1Offset, 0x100600u);
    EXPECT_EQ(layout.inputs[1].half0Offset, 0x101000u);
    EXPECT_EQ(layout.inputs[1].half1Offset, 0x101600u);
    EXPECT_EQ(layout.outputs[0].half0Offset, 0x102000u);
    EXPECT_EQ(layout.outputs[0].half1Offset, 0x102600u);
    // An output's ring follows its halves and gap. It takes 2048 * 3 = 6144 bytes, 0x1800, and
    // with another 0x400 gap the next output starts at 0x104C00.
    EXPECT_EQ(layout.outputs[0].ringOffset, 0x103000u);
    EXPECT_EQ(layout.outputs[0].ringBytes, 6144u);
    EXPECT_EQ(layout.outputs[1].half0Offset, 0x104C00u);
    EXPECT_EQ(layout.outputs[1].half1Offset, 0x105200u);
    EXPECT_EQ(layout.outputs[1].ringOffset, 0x105C00u);
    EXPECT_EQ(layout.inputs[0].ringOffset, 0x700000u);
    // Input rings lie in a region of their own, without gaps. Each holds one second, 48000 * 3 =
    // 144000 bytes or 0x23280, which gives the second one's offset.
    EXPECT_EQ(layout.inputs[1].ringOffset, 0x723280u);
    EXPECT_EQ(layout.inputs[1].ringBytes, 144000u);

    // Filled with a non-zero byte, so each zero found later must have been written by
    // WriteAsioLayout.
    std::vector<uint8_t> area(kAsioAreaSize, 0xEE);
    // A made-up address that is never followed: it only has to turn up as the base of the
    // addresses in the channel records.
    const uint64_t address = 0x7F0000000000ull;
    WriteAsioLayout(area.data(), address, layout);
    const auto h = At<AsioBufferHeader>(area, 0);
    EXPECT_EQ(h.version, 3u);
    EXPECT_EQ(h.magic, 0xAA123455u);
    EXPECT_EQ(h.ack, 0u);
    EXPECT_EQ(h.channelCount, 4u);
    EXPECT_EQ(h.inputCount, 2u);
    EXPECT_EQ(h.outputCount, 2u);
    EXPECT_EQ(h.bufferFrames, 512u);
    EXPECT_EQ(h.bufferBytes, 1536u);
    EXPECT_DOUBLE_EQ(h.bufferMs, 512.0 / 48000.0 * 1000.0);
    // The descriptors start right after the 124-byte header at 48 bytes each: two inputs take 96,
    // and all four take 192, where the user records begin.
    EXPECT_EQ(h.inputDescOffset, 124u);
    EXPECT_EQ(h.outputDescOffset, 124u + 96u);
    EXPECT_EQ(h.userRecordOffset, 124u + 192u);
    EXPECT_EQ(h.kernelRecordOffset, 124u + 192u + 0x4000u);
    EXPECT_EQ(h.hostBufferBase, 0x100000u);
    EXPECT_EQ(h.inputRingBase, 0x700000u);

    const auto in1 = At<AsioInputChannelDescriptor>(area, 124 + 48);
    EXPECT_EQ(in1.channel, 1u);
    EXPECT_EQ(in1.frames, 512u);
    EXPECT_EQ(in1.half0Offset, 0x101000u);
    EXPECT_EQ(in1.sampleRate, 48000u);
    EXPECT_EQ(in1.ringBytes, 144000u);
    EXPECT_EQ(in1.ringOffset, 0x723280u);
    const auto out1 = At<AsioOutputChannelDescriptor>(area, h.outputDescOffset + 48);
    EXPECT_EQ(out1.channel, 1u);
    EXPECT_EQ(out1.bytes, 1536u);
    EXPECT_EQ(out1.ringFrames, 2048u);
    EXPECT_EQ(out1.ringBytes, 6144u);
    EXPECT_EQ(out1.ringOffset, 0x105C00u);
    EXPECT_EQ(out1.writePos, 0u);

    AsioUserChannelRecord records[4];
    std::memcpy(records, area.data() + h.userRecordOffset, sizeof(records));
    EXPECT_EQ(records[0].isInput, 1u);
    // The starting points differ by direction: an input begins one half in, at 1536, and an output
    // at 0.
    EXPECT_EQ(records[0].fillOffset, 1536u);
    EXPECT_EQ(records[1].half1Address, address + 0x101600u);
    EXPECT_EQ(records[2].isInput, 0u);
    EXPECT_EQ(records[2].half0Address, address + 0x102000u);
    EXPECT_EQ(records[3].doubleBytes, 3072u);
    EXPECT_EQ(records[3].fillOffset, 0u);
    // Cleared everywhere else, rings included.
    EXPECT_EQ(area[0x700000], 0);
    EXPECT_EQ(area[kAsioAreaSize - 1], 0);
}

TEST(AsioLayout, OutputsOnlyGetOneSpareInputOnChannelZero) {
    auto infos = Infos(0, 2);
    // The numbers run against the list order, so the check on the first output shows that the
    // host's order is kept and not sorted.
    infos[0].channelNum = 1;
    infos[1].channelNum = 0;
    AsioLayout layout;
    ASSERT_EQ(PlanAsioLayout(infos.data(), 2, 256, 16, 44100, 2048, &layout), ASE_OK);
    ASSERT_EQ(layout.inputs.size(), 1u);
    EXPECT_EQ(layout.inputs[0].channel, 0u);
    EXPECT_EQ(layout.inputs[0].infoIndex, -1);
    // The spare input takes a descriptor like any other, which moves the outputs' descriptors on
    // by 48 bytes.
    EXPECT_EQ(layout.outputDescOffset, 124u + 48u);
    EXPECT_EQ(layout.outputs[0].channel, 1u);
    // It takes buffer space too: two halves of 256 * 2 = 512 bytes and the 1024-byte gap come
    // before the first output.
    EXPECT_EQ(layout.outputs[0].half0Offset, 0x100000u + 2 * 512u + 1024u);
    EXPECT_EQ(layout.inputs[0].ringBytes, 88200u);
}

// One request to the planner and its expected answer. Some rows expect ASE_OK, so that a limit is
// held from both sides.
struct RefusalCase {
    const char* what;
    uint32_t inputs;
    uint32_t outputs;
    uint32_t frames;
    uint32_t bits;
    uint32_t maxFrames;
    ASIOError expected;
};

TEST(AsioLayout, TableOfLimits) {
    // The channel limit depends on the largest size and not just on the frames in use: at 64
    // frames, 185 outputs fit with 2048 but not even 94 with 4096. At 32 bits an input ring is
    // 48000 * 4 = 192000 bytes; counted from 0x700000, 109 rings end at 28268032 and still fit,
    // while 110 end at 28460032 and do not. The 0xFFFFFFFF rows must be refused as too large and
    // not wrap to a small size that fits.
    const RefusalCase cases[] = {
        {"186 channels at a largest size of 2048", 0, 186, 64, 16, 2048, ASE_NoMemory},
        {"185 channels at a largest size of 2048", 0, 185, 64, 16, 2048, ASE_OK},
        {"94 channels at a largest size of 4096", 0, 94, 64, 16, 4096, ASE_NoMemory},
        {"host buffers past the input rings", 0, 185, 2048, 32, 2048, ASE_NoMemory},
        {"input rings past the area's end", 110, 0, 64, 32, 2048, ASE_NoMemory},
        {"input rings up to the area's end", 109, 0, 64, 32, 2048, ASE_OK},
        {"largest size that would wrap", 1, 1, 64, 16, 0xFFFFFFFF, ASE_NoMemory},
        {"frames that would wrap", 1, 1, 0xFFFFFFFF, 32, 64, ASE_NoMemory},
        {"no frames", 1, 1, 0, 16, 2048, ASE_InvalidParameter},
        {"unknown sample width", 1, 1, 64, 20, 2048, ASE_InvalidParameter},
    };
    for (const RefusalCase& c : cases) {
        auto infos = Infos(c.inputs, c.outputs);
        for (size_t i = 0; i < infos.size(); ++i) {
            // Replaces the numbering per direction with the position in the list, so no channel
            // number occurs twice in a row's request.
            infos[i].channelNum = static_cast<int32_t>(i);
        }
        AsioLayout layout;
        EXPECT_EQ(PlanAsioLayout(infos.data(), static_cast<uint32_t>(infos.size()), c.frames,
                                 c.bits, 48000, c.maxFrames, &layout),
                  c.expected)
            << c.what;
    }
}

TEST(AsioLayout, NoRateGivesNoLayout) {
    auto infos = Infos(1, 1);
    AsioLayout layout;
    // The rate sizes the input rings and divides the frames to give the buffer's milliseconds, so
    // zero has to be refused before either is worked out.
    EXPECT_EQ(PlanAsioLayout(infos.data(), 2, 64, 16, 0, 2048, &layout), ASE_InvalidParameter);
}

} // namespace
