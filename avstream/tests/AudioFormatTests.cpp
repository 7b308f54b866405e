// Which formats the audio streaming pins accept, and which one they offer in an intersection.
#include <gtest/gtest.h>

#include <string>

#include "descriptors/Descriptors.h"
#include "entry/DriverEntry.h"
#include "formats/AudioFormat.h"
#include "ksim/Clock.h"
#include "ksim/IoHost.h"
#include "primitives/KernelPool.h"
#include "support/AudioFormats.h"

namespace {

using avtest::Wave;

class AudioFormatTest : public ::testing::Test {
protected:
    // The version is set before the load, so the driver sees it whether it asks in its entry point
    // or later. The ASSERT leaves only this function: a caller goes on after a failed load, with
    // the failure recorded.
    void Load(ULONG osMajor) {
        ksim::SimIoManager::SetOsVersion(osMajor, 0, 1);
        ASSERT_EQ(driver.Load(AvStreamDriverEntry, u"Kavrin", kKxPoolTag), STATUS_SUCCESS);
        KxInitDescriptorSet(&set);
    }
    // The simulated version is shared by the whole test process. Putting 10 back keeps a test that
    // loaded under version 5 from changing the rules for those that run after it; googletest calls
    // this after a failed test as well.
    void TearDown() override {
        driver.Unload();
        ksim::SimIoManager::SetOsVersion(10, 0, 19045);
    }
    NTSTATUS Validate(ULONG productId, bool render, ULONG range, const std::vector<uint8_t>& format) {
        // Rebuilds the ranges in the shared set for the product on each call, so one test may ask
        // about several products. The range index counts within the chosen direction, and the pin
        // is always the streaming pin 0. The format must begin with a complete KSDATAFORMAT, since
        // it is cast and not copied.
        ConfigureDataRangesForPid(productId, &set);
        const KSPIN_DESCRIPTOR_EX* pin = render ? &set.renderPins[0] : &set.capturePins[0];
        const KSDATARANGE* r = render ? &set.renderRanges[range].DataRange : &set.captureRanges[range].DataRange;
        return ValidateAudioFormat(render, 0, pin, reinterpret_cast<const KSDATAFORMAT*>(format.data()), r);
    }
    // Declared first and so destroyed last: the clock outlives the driver object that is declared
    // after it.
    ksim::SimClockScope clock;
    ksim::SimWdmDriver driver;
    KxAvstreamDescriptorSet set{};
};

struct ValidationCase {
    const char* name;
    ULONG productId;
    bool render;
    ULONG range; // 0/2: WAVEFORMATEX, 1/3: DSOUND
    Wave wave;
    NTSTATUS expected;
};

// Each refusal has its own cause. 96000 Hz fails on a product capped at 48000 and passes on an
// uncapped one; 64000 lies below that upper rate but is not a listed rate, which only the
// DirectSound ranges forgive. Twenty channels fit the first range of their product and not its
// stereo range at index 2. The bad block alignment is 4 where 2 channels of 24 bits need 2 * 24 /
// 8 = 6.
const ValidationCase kValidation[] = {
    {"Stereo48k24", 0xA361, false, 0, {2, 48000, 24}, STATUS_SUCCESS},
    {"Stereo44k16Render", 0xA361, true, 0, {2, 44100, 16}, STATUS_SUCCESS},
    {"CappedRateRefused", 0xA361, false, 0, {2, 96000, 24}, STATUS_NO_MATCH},
    {"UncappedRate", 0xA36D, false, 0, {2, 96000, 24}, STATUS_SUCCESS},
    {"UnlistedRate", 0xA36D, false, 0, {2, 64000, 24}, STATUS_NO_MATCH},
    {"DsoundRateNeedNotBeListed", 0xA36D, false, 1, {2, 64000, 24}, STATUS_SUCCESS},
    {"TooManyChannels", 0xA361, false, 0, {4, 48000, 24}, STATUS_NO_MATCH},
    {"TwentyChannelsOnFullRange", 0xA359, false, 0, {20, 48000, 24}, STATUS_SUCCESS},
    {"TwentyChannelsOnStereoRange", 0xA359, false, 2, {20, 48000, 24}, STATUS_NO_MATCH},
    {"NoChannels", 0xA361, false, 0, {0, 48000, 24}, STATUS_NO_MATCH},
    {"ThirtyTwoBits", 0xA361, false, 0, {2, 48000, 32}, STATUS_NO_MATCH},
    {"TwentyBits", 0xA361, false, 0, {2, 48000, 20}, STATUS_NO_MATCH},
    {"FloatTag", 0xA361, false, 0, {2, 48000, 24, 3}, STATUS_NO_MATCH},
    {"BadBlockAlign", 0xA361, false, 0, {2, 48000, 24, WAVE_FORMAT_PCM, 4}, STATUS_NO_MATCH},
    {"ExtensiblePcm", 0xA361, false, 0, {2, 48000, 24, WAVE_FORMAT_EXTENSIBLE}, STATUS_SUCCESS},
    {"ExtensibleFloat", 0xA361, false, 0, {2, 48000, 24, WAVE_FORMAT_EXTENSIBLE, -1, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT},
     STATUS_NO_MATCH},
    {"UnknownIdAcceptsNothing", 0xA367, false, 0, {2, 48000, 24}, STATUS_NO_MATCH},
    {"MonoIdRangesHaveNoChannels", 0x9541, true, 0, {1, 48000, 24}, STATUS_NO_MATCH},
};

class Validation : public AudioFormatTest, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(Validation, ByProductAndRange) {
    Load(10);
    const ValidationCase& c = GetParam();
    // Ranges come in pairs, WAVEFORMATEX at the even index and DirectSound at the odd one. The
    // format gets the specifier of its range, so a refusal in the table comes from the wave fields
    // and not from a specifier mismatch.
    const GUID& specifier = c.range % 2 ? KSDATAFORMAT_SPECIFIER_DSOUND : KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    EXPECT_EQ(Validate(c.productId, c.render, c.range, avtest::WaveFormat(c.wave, specifier)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, Validation, ::testing::ValuesIn(kValidation),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioFormatTest, OsMajorFiveTakesOnly24BitsAt48000) {
    Load(5);
    // Both refused formats differ from the accepted one in a single field, first the bits and then
    // the rate, so either condition alone is enough to refuse.
    EXPECT_EQ(Validate(0xA361, false, 0, avtest::WaveFormat({2, 48000, 16})), STATUS_NO_MATCH);
    EXPECT_EQ(Validate(0xA361, false, 0, avtest::WaveFormat({2, 44100, 24})), STATUS_NO_MATCH);
    EXPECT_EQ(Validate(0xA361, false, 0, avtest::WaveFormat({2, 48000, 24})), STATUS_SUCCESS);
}

TEST_F(AudioFormatTest, ShortFormatsWrongPinsAndOtherSpecifiersAreRefused) {
    Load(10);
    std::vector<uint8_t> format = avtest::WaveFormat({2, 48000, 24});
    // Shorter than its WAVEFORMATEX.
    std::vector<uint8_t> shortFormat(format.begin(), format.begin() + 80);
    // The declared size is lowered along with the bytes. 64 + 18 = 82 are needed for a
    // KSDATAFORMAT and its WAVEFORMATEX, so 80 cuts into the last field.
    reinterpret_cast<KSDATAFORMAT*>(shortFormat.data())->FormatSize = 80;
    EXPECT_EQ(Validate(0xA361, false, 0, shortFormat), STATUS_NO_MATCH);
    // An extensible tag without room for its extension.
    std::vector<uint8_t> ext = avtest::WaveFormat({2, 48000, 24, WAVE_FORMAT_EXTENSIBLE});
    // Only the declared size shrinks, to 82; the bytes of the extension are still in the vector.
    // The validator has to go by FormatSize and refuse before it reads a subformat that the caller
    // did not declare.
    reinterpret_cast<KSDATAFORMAT*>(ext.data())->FormatSize = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
    EXPECT_EQ(Validate(0xA361, false, 0, ext), STATUS_NO_MATCH);
    // The range's specifier differs from the format's.
    EXPECT_EQ(Validate(0xA361, false, 1, format), STATUS_NO_MATCH);
    // The bridge pin, or the capture rule on the render pin.
    ConfigureDataRangesForPid(0xA361, &set);
    auto* f = reinterpret_cast<const KSDATAFORMAT*>(format.data());
    // Pin id 1 is refused although format and range fit each other; the call after it fails
    // because the render flag is paired with a capture pin.
    EXPECT_EQ(ValidateAudioFormat(false, 1, &set.capturePins[1], f, &set.captureRanges[0].DataRange),
              STATUS_NO_MATCH);
    EXPECT_EQ(ValidateAudioFormat(true, 0, &set.capturePins[0], f, &set.captureRanges[0].DataRange),
              STATUS_NO_MATCH);
}

struct IntersectionCase {
    const char* name;
    ULONG productId;
    ULONG range;                  // the pin's range
    // Owns the bytes of the range, which the test casts to a KSDATARANGE; the case must therefore
    // outlive the call that reads them.
    std::vector<uint8_t> caller;  // the caller's range
    NTSTATUS expected;
    ULONG size = 0;               // result size
    ULONG channels = 0, rate = 0, bits = 0, mask = 0;
};

std::vector<IntersectionCase> IntersectionCases() {
    using avtest::AudioRange;
    // A match takes the largest values that both sides allow: 16 to 24 bits against 8 to 16 gives
    // 16, and a caller's limit of 44100 Hz gives 44100. Channels come from the product's range as
    // long as the caller's maximum covers them, so 8 allowed against 2 offered gives 2. The
    // speaker mask follows from the channel count: 0x3 for 2, 0x107 for 4, 0xFF for 8. Twenty has
    // none, so that range cannot answer.
    return {
        {"StereoWave", 0xA361, 0, AudioRange(2, 16, 24, 44100, 48000), STATUS_SUCCESS, 104, 2, 48000, 24, 0x3},
        {"StereoDsound", 0xA361, 1, AudioRange(2, 16, 24, 44100, 48000, KSDATAFORMAT_SPECIFIER_DSOUND),
         STATUS_SUCCESS, 112, 2, 48000, 24, 0x3},
        {"SmallerBitsAndRate", 0xA36D, 0, AudioRange(8, 16, 16, 8000, 44100), STATUS_SUCCESS, 104, 2, 44100, 16,
         0x3},
        {"AnyChannels", 0x9646, 0, AudioRange(0xFFFFFFFF, 16, 24, 44100, 96000), STATUS_SUCCESS, 104, 8, 48000,
         24, 0xFF},
        {"FourChannels", 0x9647, 0, AudioRange(0xFFFFFFFF, 16, 24, 44100, 96000), STATUS_SUCCESS, 104, 4, 48000,
         24, 0x107},
        {"TwentyChannelsHaveNoMask", 0xA359, 0, AudioRange(0xFFFFFFFF, 16, 24, 44100, 96000), STATUS_NO_MATCH},
        {"TwentyInStereoRange", 0xA359, 2, AudioRange(0xFFFFFFFF, 16, 24, 44100, 96000), STATUS_SUCCESS, 104, 2,
         48000, 24, 0x3},
        {"RatesApart", 0xA361, 0, AudioRange(2, 16, 24, 8000, 22050), STATUS_NO_MATCH},
        {"BitsApart", 0xA361, 0, AudioRange(2, 32, 32, 44100, 48000), STATUS_NO_MATCH},
        {"UnlistedRate", 0xA36D, 0, AudioRange(2, 16, 24, 8000, 32000), STATUS_NO_MATCH},
        {"Wildcard", 0xA361, 0, avtest::WildcardRange(), STATUS_SUCCESS, 104, 2, 48000, 24, 0x3},
        {"UnknownIdNoChannels", 0xA367, 0, avtest::WildcardRange(), STATUS_NO_MATCH},
        {"OtherSpecifier", 0xA361, 0, AudioRange(2, 16, 24, 44100, 48000, KSDATAFORMAT_SPECIFIER_DSOUND),
         STATUS_NO_MATCH},
    };
}

class Intersection : public AudioFormatTest, public ::testing::WithParamInterface<IntersectionCase> {};

TEST_P(Intersection, ByProductAndRange) {
    Load(10);
    const IntersectionCase& c = GetParam();
    ConfigureDataRangesForPid(c.productId, &set);
    const KSDATARANGE* ours = &set.captureRanges[c.range].DataRange;
    auto* caller = reinterpret_cast<const KSDATARANGE*>(c.caller.data());
    std::vector<uint8_t> out(200);
    ULONG size = 0;
    ASSERT_EQ(IntersectAudioRange(caller, ours, ULONG(out.size()), out.data(), &size), c.expected);
    if (c.expected != STATUS_SUCCESS)
        return;
    EXPECT_EQ(size, c.size);
    auto head = avtest::As<KSDATAFORMAT>(out);
    EXPECT_EQ(head.FormatSize, c.size);
    // Where the wave format starts: right behind the 64-byte head, or 8 bytes later in a
    // DirectSound result.
    const size_t waveAt = c.size == 104 ? 64 : 72;
    auto wave = avtest::As<WAVEFORMATEXTENSIBLE>(out, waveAt);
    EXPECT_EQ(wave.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(wave.Format.nChannels, c.channels);
    EXPECT_EQ(wave.Format.nSamplesPerSec, c.rate);
    EXPECT_EQ(wave.Format.wBitsPerSample, c.bits);
    EXPECT_EQ(wave.Samples.wValidBitsPerSample, c.bits);
    EXPECT_EQ(wave.Format.cbSize, 22);
    // For stereo at 24 bits this is 2 * 24 / 8 = 6 bytes, and at 48000 Hz 288000 bytes a second.
    // The validator refuses a format whose alignment does not fit, so an offered format has to get
    // this right to be accepted when it comes back.
    EXPECT_EQ(wave.Format.nBlockAlign, c.channels * c.bits / 8);
    EXPECT_EQ(wave.Format.nAvgBytesPerSec, c.channels * c.bits / 8 * c.rate);
    EXPECT_EQ(head.SampleSize, wave.Format.nBlockAlign);
    EXPECT_EQ(wave.dwChannelMask, c.mask);
    EXPECT_EQ(memcmp(&wave.SubFormat, &KSDATAFORMAT_SUBTYPE_PCM, sizeof(GUID)), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, Intersection, ::testing::ValuesIn(IntersectionCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioFormatTest, IntersectionSizeProtocol) {
    Load(10);
    ConfigureDataRangesForPid(0xA361, &set);
    auto caller = avtest::WildcardRange();
    auto* range = reinterpret_cast<const KSDATARANGE*>(caller.data());
    struct Case {
        ULONG ours;
        ULONG size;
    };
    for (Case c : {Case{0, 104}, Case{1, 112}}) {
        // The filler makes stray writes visible: the first byte must survive a refused call, and
        // the byte just behind the result a successful one.
        std::vector<uint8_t> out(200, 0xEE);
        ULONG size = 0;
        // No buffer at all is the size query and reports the size as a warning; a buffer one byte
        // short is an error. The exact size, 104 or 112, must be enough.
        EXPECT_EQ(IntersectAudioRange(range, &set.captureRanges[c.ours].DataRange, 0, nullptr, &size),
                  STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(IntersectAudioRange(range, &set.captureRanges[c.ours].DataRange, c.size - 1, out.data(), &size),
                  STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(out[0], 0xEE); // nothing written
        EXPECT_EQ(IntersectAudioRange(range, &set.captureRanges[c.ours].DataRange, c.size, out.data(), &size),
                  STATUS_SUCCESS);
        EXPECT_EQ(out[c.size], 0xEE); // nothing past the result
    }
    // A range of KSDATAFORMAT_SPECIFIER_NONE: its 64-byte head.
    KSDATARANGE none = set.captureRanges[0].DataRange;
    // The copy holds only the generic 64-byte head, without the audio fields. That is enough here,
    // because a range with this specifier is answered with its head alone and no wave format is
    // built.
    none.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    std::vector<uint8_t> out(64);
    ULONG size = 0;
    EXPECT_EQ(IntersectAudioRange(range, &none, 64, out.data(), &size), STATUS_SUCCESS);
    EXPECT_EQ(size, 64u);
}

TEST_F(AudioFormatTest, ACallerAudioRangeTooShortForItsFieldsMatchesNothing) {
    Load(10);
    ConfigureDataRangesForPid(0xA361, &set);
    auto caller = avtest::AudioRange(2, 16, 24, 44100, 48000);
    // Cuts the channel, bit and rate limits off the vector and declares the shorter size to match.
    // The range still names an audio format, so the intersection must check FormatSize before it
    // reads those fields, or it would read past the caller's buffer.
    caller.resize(sizeof(KSDATARANGE));
    reinterpret_cast<KSDATARANGE*>(caller.data())->FormatSize = sizeof(KSDATARANGE);
    std::vector<uint8_t> out(200);
    ULONG size = 0;
    EXPECT_EQ(IntersectAudioRange(reinterpret_cast<const KSDATARANGE*>(caller.data()),
                                  &set.captureRanges[0].DataRange, 200, out.data(), &size),
              STATUS_NO_MATCH);
}

} // namespace
