// The WAV writer: header fields, chunk sizes, sample bytes, padding, and refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "demo/WavWriter.h"

namespace {

// Assembles a little-endian value with no bounds check, so the caller must know that at + 3 is
// inside the vector. The top byte is cast before its shift because a promoted int could not hold a
// byte of 0x80 or more shifted by 24.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
// Takes exactly four bytes with no terminator, so the trailing space of "fmt " takes part in the
// comparison.
std::string Tag(const std::vector<uint8_t>& b, size_t at) {
    return std::string(b.begin() + at, b.begin() + at + 4);
}

struct HeaderCase {
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    size_t frames;
};

class WavHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(WavHeader, FieldsAndSizesFollowTheFormat) {
    const HeaderCase c = GetParam();
    // Indexed by channel, then frame. The value 1 fits each tested width, so the range check
    // cannot refuse a case here.
    std::vector<std::vector<int32_t>> samples(c.channels, std::vector<int32_t>(c.frames, 1));
    std::vector<uint8_t> b;
    std::string error;
    ASSERT_TRUE(demo::BuildWav({c.channels, c.rate, c.bits}, samples, &b, &error)) << error;
    const uint32_t blockAlign = c.channels * c.bits / 8;
    const uint32_t data = static_cast<uint32_t>(blockAlign * c.frames);
    // RIFF chunks are aligned to two bytes: one 24-bit channel with 3 frames gives 9 data bytes,
    // padded to 10.
    const uint32_t padded = data + (data & 1);
    // Must be an ASSERT: it stops the test before the fixed offsets below are read from a buffer
    // that is too short.
    ASSERT_EQ(b.size(), demo::kWavHeaderBytes + padded);
    EXPECT_EQ(Tag(b, 0), "RIFF");
    // The RIFF size leaves out its own tag and size field, 8 bytes, but counts the pad: 9 data
    // bytes give 46 in a 54-byte file.
    EXPECT_EQ(U32(b, 4), 36 + padded);
    EXPECT_EQ(Tag(b, 8), "WAVE");
    EXPECT_EQ(Tag(b, 12), "fmt ");
    EXPECT_EQ(U32(b, 16), 16u);
    // Format tag 1 is integer PCM, expected at each width, 24 and 32 bits included.
    EXPECT_EQ(U16(b, 20), 1u);
    EXPECT_EQ(U16(b, 22), c.channels);
    EXPECT_EQ(U32(b, 24), c.rate);
    EXPECT_EQ(U32(b, 28), c.rate * blockAlign);
    EXPECT_EQ(U16(b, 32), blockAlign);
    EXPECT_EQ(U16(b, 34), c.bits);
    EXPECT_EQ(Tag(b, 36), "data");
    EXPECT_EQ(U32(b, 40), data); // the pad byte is not data
}

// The case with 0 frames must still succeed and yield a bare header with a data size of 0.
INSTANTIATE_TEST_SUITE_P(Formats, WavHeader,
                         ::testing::Values(HeaderCase{2, 48000, 24, 480},
                                           HeaderCase{8, 48000, 24, 3},
                                           HeaderCase{2, 44100, 16, 441},
                                           HeaderCase{1, 96000, 32, 5},
                                           HeaderCase{1, 48000, 24, 3}, // odd data: padded
                                           HeaderCase{4, 48000, 24, 0}));

TEST(WavWriter, SamplesAreInterleavedLittleEndianAtTheirWidth) {
    std::vector<uint8_t> b;
    // Frame 0 of both channels comes first, then frame 1. The second channel holds both 24-bit
    // limits, which must be accepted: -0x800000 becomes 00 00 80. A null error pointer is allowed
    // on success.
    ASSERT_TRUE(
        demo::BuildWav({2, 48000, 24}, {{0x123456, -1}, {-0x800000, 0x7FFFFF}}, &b, nullptr));
    const std::vector<uint8_t> data(b.begin() + demo::kWavHeaderBytes, b.end());
    EXPECT_EQ(data, (std::vector<uint8_t>{0x56, 0x34, 0x12, 0x00, 0x00, 0x80, //
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
    // Reuses the filled vector, so the comparison also fails if the new file is appended rather
    // than replacing the old contents.
    ASSERT_TRUE(demo::BuildWav({1, 44100, 16}, {{-2, 0x7FFF}}, &b, nullptr));
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 44, b.end()),
              (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0x7F}));
}

struct RefusalCase {
    const char* name;
    demo::WavFormat format;
    std::vector<std::vector<int32_t>> samples;
    const char* message;
};

TEST(WavWriter, BadInputIsRefusedWithAClearErrorAndNoBytes) {
    // Each entry breaks one rule and keeps the rest valid, so the message identifies the check
    // that fired. The range entries lie one step outside: 32768 against a maximum of 32767, and
    // -8388609 against a minimum of -8388608.
    const RefusalCase cases[] = {
        {"bits", {1, 48000, 20}, {{0}}, "unsupported sample size of 20 bits"},
        {"channel count", {2, 48000, 24}, {{0}}, "1 channels of samples for a 2-channel format"},
        {"no channels", {0, 48000, 24}, {}, "no channels"},
        {"rate", {1, 0, 24}, {{0}}, "sample rate 0"},
        {"lengths", {2, 48000, 24}, {{0, 0}, {0}}, "channel 1 has 1 samples, channel 0 2"},
        {"range", {1, 48000, 16}, {{0x8000}}, "sample 32768 of channel 0 does not fit 16 bits"},
        {"low", {1, 48000, 24}, {{-0x800001}}, "sample -8388609 of channel 0 does not fit 24 bits"},
    };
    for (const RefusalCase& c : cases) {
        // Starts non-empty so that a refusal that clears or partly fills the output is noticed.
        std::vector<uint8_t> b{1, 2, 3};
        std::string error;
        EXPECT_FALSE(demo::BuildWav(c.format, c.samples, &b, &error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        EXPECT_EQ(b, (std::vector<uint8_t>{1, 2, 3})) << c.name;
    }
}

TEST(WavWriter, WritesTheBytesToAFileAndReportsAnUnwritablePath) {
    const auto path = std::filesystem::temp_directory_path() / "kx-wav-writer-test.wav";
    std::string error;
    ASSERT_TRUE(demo::WriteWavFile(path.string(), {2, 48000, 24}, {{1, 2}, {3, 4}}, &error))
        << error;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    std::vector<uint8_t> expected;
    // Both calls get the same input, so this compares only what reached the disk; the layout
    // itself is checked by the tests above.
    ASSERT_TRUE(demo::BuildWav({2, 48000, 24}, {{1, 2}, {3, 4}}, &expected, nullptr));
    EXPECT_EQ(file, expected);
    std::filesystem::remove(path);
    // Format and samples are valid here, leaving the missing folder as the cause of failure.
    EXPECT_FALSE(demo::WriteWavFile("/nonexistent-folder/x.wav", {1, 48000, 24}, {{0}}, &error));
    EXPECT_EQ(error, "cannot create /nonexistent-folder/x.wav");
}

} // namespace
