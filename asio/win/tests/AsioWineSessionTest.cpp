// The test host finds the driver through the registry and COM and runs a
// session against the test flavour of the device-access library: its
// recording holds the device's counter pattern without a gap, and the
// device's first output receives the host's sine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

#include "FakeAsioDevice.h"
#include "signal/SineFit.h"
#include "WinePrefixSupport.h"

namespace {

// The value after "label" in the host's report, or -1.
long ReportNumber(const std::string& report, const std::string& label) {
    size_t at = report.find(label);
    return at == std::string::npos ? -1 : std::strtol(report.c_str() + at + label.size(), nullptr, 10);
}

int32_t Sample24(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 24) >>
           8;
}

uint32_t Raw24(const uint8_t* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
}

class AsioWineSession : public ::testing::TestWithParam<int> {};

TEST_P(AsioWineSession, TheHostPlaysAndRecordsThroughTheRegistryAndCom) {
    const int frames = GetParam();
    StubLibraryInPlace stub;
    ASSERT_TRUE(stub.ok);
    DriverRegistered registered;
    ASSERT_EQ(registered.exitCode, 0);
    const std::wstring wav = TempFile(L"kx-asio-session.wav");
    const std::wstring played = TempFile(L"kx-asio-played.raw");
    SetEnvironmentVariableW(L"KX_STUB_OUTPUT", played.c_str());
    std::string report;
    const int code = RunProcess(L"\"" + BuildFile(KX_ASIO_TEST_HOST) + L"\" --seconds 2 --frames " +
                                    std::to_wstring(frames) + L" --wav \"" + wav + L"\"",
                                &report);
    SetEnvironmentVariableW(L"KX_STUB_OUTPUT", nullptr);
    std::printf("%s", report.c_str());
    ASSERT_EQ(code, 0) << report;
    EXPECT_NE(report.find("driver: ASIO TORVIX"), std::string::npos) << report;
    EXPECT_NE(report.find("channels: 2 in, 2 out"), std::string::npos) << report;
    EXPECT_NE(report.find("latencies: input 258, output 395 (0)"), std::string::npos) << report;
    EXPECT_NE(report.find("sample rate: 48000"), std::string::npos) << report;
    EXPECT_GT(ReportNumber(report, "switches: "), 10) << report;
    EXPECT_EQ(ReportNumber(report, "missed: "), 0) << report;
    EXPECT_EQ(ReportNumber(report, "reset requests: "), 0) << report;

    // The recording: two 24-bit channels holding the counter pattern of
    // consecutive device frames.
    std::vector<uint8_t> file = ReadWholeFile(wav);
    DeleteFileW(wav.c_str());
    ASSERT_GT(file.size(), 44u + 6u * frames);
    std::span<const uint8_t> data(file.data() + 44, file.size() - 44);
    const uint64_t recorded = data.size() / 6;
    uint64_t first = UINT64_MAX;
    for (uint64_t f = 0; f < 48000u * 10; ++f) {
        if (FakeAsioDevice::InputSample(0, f, 24) == Raw24(&data[0]) &&
            FakeAsioDevice::InputSample(1, f, 24) == Raw24(&data[3])) {
            first = f;
            break;
        }
    }
    ASSERT_NE(first, UINT64_MAX) << "the recording does not start with the device's pattern";
    uint64_t wrong = 0;
    for (uint64_t i = 0; i < recorded; ++i) {
        for (uint32_t c = 0; c < 2; ++c) {
            wrong += FakeAsioDevice::InputSample(c, first + i, 24) != Raw24(&data[i * 6 + c * 3]);
        }
    }
    EXPECT_EQ(wrong, 0u) << "of " << recorded << " frames from frame " << first;

    // What the device read from output 1: silence while the rings fill, then
    // the host's 1 kHz sine at half scale. The device reads at its own pace,
    // so on a busy machine a late tick lets it read a half twice; some 50 ms
    // block must carry the sine sample for sample.
    std::vector<uint8_t> out = ReadWholeFile(played);
    DeleteFileW(played.c_str());
    size_t start = 0;
    while (start + 3 <= out.size() && Raw24(&out[start]) == 0) {
        start += 3;
    }
    std::vector<double> samples;
    for (size_t b = start; b + 3 <= out.size(); b += 3) {
        samples.push_back(Sample24(&out[b]) / 8388608.0);
    }
    ASSERT_GE(samples.size(), 9600u);
    constexpr size_t kBlock = 2400;
    size_t clean = 0, blocks = 0;
    for (size_t at = 0; at + kBlock <= samples.size(); at += kBlock, ++blocks) {
        kxsignal::SineFitResult fit =
            kxsignal::FitSine(std::span<const double>(samples).subspan(at, kBlock), 1000.0 / 48000.0);
        clean += fit.valid && std::fabs(fit.amplitude - 0.5) < 0.001 && fit.snrDb > 90.0;
    }
    std::printf("device output: %zu of %zu blocks of 50 ms hold the sine cleanly\n", clean, blocks);
    EXPECT_GT(clean, 0u);
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, AsioWineSession, ::testing::Values(256, 512));

} // namespace
