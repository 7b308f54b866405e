// The test host sets up a session of the ASIO driver on the device server's driver,
// through the test flavours of the device-access library and the backend: the driver's
// buffers are the server's shared memory mapped here, and the host's end leaves nothing
// behind there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <kx/KxCallbackMessages.h>
#include <kx/KxMessageIds.h>

#include "BridgeSession.h"
#include "WinePrefixSupport.h"
#include "kxbridge/BridgeEnvironment.h"

using namespace kxbridge;

namespace {

long ReportNumber(const std::string& report, const std::string& label) {
    const size_t at = report.find(label);
    return at == std::string::npos ? -1 : std::strtol(report.c_str() + at + label.size(), nullptr, 10);
}

std::string Hex(const void* data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof(digits), "%02x", static_cast<const uint8_t*>(data)[i]);
        text += digits;
    }
    return text;
}

class AsioBridgeSession : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ConnectFromEnvironment(control)) << "no device server";
        std::string why;
        ASSERT_TRUE(InstallBridgeBackend(&why)) << why;
        ASSERT_TRUE(library.ok);
        ASSERT_EQ(registered.exitCode, 0);
        std::vector<DeviceEntry> devices;
        ASSERT_TRUE(control.List(&devices));
        ASSERT_EQ(devices.size(), 1u);
        number = std::to_string(devices[0].number);
    }
    void TearDown() override { RemoveBridgeConfiguration(); }

    int RunHost(double seconds, int frames, std::string* report, const std::wstring& wav = {}) {
        wchar_t arguments[64];
        std::swprintf(arguments, 64, L" --seconds %.1f --frames %d", seconds, frames);
        std::wstring line = L"\"" + BuildFile(KX_ASIO_TEST_HOST) + L"\"" + arguments;
        if (!wav.empty())
            line += L" --wav \"" + wav + L"\"";
        return RunProcess(line, report);
    }
    // Every process that ended at the server left nothing there.
    void ExpectNothingLeft() {
        std::string ended;
        // This program has no connection but the control one: everything else ends.
        ASSERT_EQ(control.Control("drain 1", &ended), kStatusSuccess) << ended;
        size_t start = 0, count = 0;
        for (size_t end; (end = ended.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = ended.substr(start, end - start);
            EXPECT_NE(line.find("ended: handles=0 pending=0 mappings=0"), std::string::npos) << line;
            ++count;
        }
        EXPECT_GE(count, 2u) << "the host's two connections ended";
    }

    BridgeClient control; // this test's process at the server
    StubLibraryInPlace library; // the flavour, where the driver loads Conduix64.dll from
    DriverRegistered registered;
    std::string number;
};

// The served device's driver answers the driver's whole init and buffer set-up.
TEST_F(AsioBridgeSession, TheHostSetsUpASessionOnTheServedDriver) {
    std::string report;
    EXPECT_EQ(RunHost(1, 256, &report), 0) << report;
    std::printf("%s", report.c_str());
    EXPECT_NE(report.find("driver: ASIO TORVIX"), std::string::npos) << report;
    EXPECT_NE(report.find("channels: 2 in, 2 out"), std::string::npos) << report;
    EXPECT_NE(report.find("sample rate: 48000"), std::string::npos) << report;
    EXPECT_NE(report.find("buffer size: 256 frames"), std::string::npos) << report;
    EXPECT_EQ(report.find("createBuffers("), std::string::npos) << report;
    EXPECT_EQ(report.find("start failed"), std::string::npos) << report;
    EXPECT_EQ(report.find("stop failed"), std::string::npos) << report;
    // Both latencies answered by the served driver.
    const size_t at = report.find("latencies: input ");
    ASSERT_NE(at, std::string::npos) << report;
    const std::string line = report.substr(at, report.find('\n', at) - at);
    EXPECT_GT(ReportNumber(line, "latencies: input "), 0) << line;
    EXPECT_GT(ReportNumber(line, ", output "), 0) << line;
    EXPECT_NE(line.find(" (0)"), std::string::npos) << line;
    EXPECT_EQ(ReportNumber(report, "reset requests: "), 0) << report;
    ExpectNothingLeft();
}

// Sessions at two buffer sizes, one after the other on the same device: the served
// device streams, no switch is missed, each switch's input is recorded, and the host's
// run succeeds.
TEST_F(AsioBridgeSession, TheHostStreamsWithNoMissedSwitchAtTwoBufferSizes) {
    constexpr double kSeconds = 3;
    for (int frames : {256, 128, 256}) {
        const std::wstring wav = TempFile(L"kx-asio-bridge.wav");
        std::string report;
        EXPECT_EQ(RunHost(kSeconds, frames, &report, wav), 0) << report;
        std::printf("%s", report.c_str());
        const long switches = ReportNumber(report, "switches: ");
        // The positions moved on the server well past the first switch (no count
        // is asked of the real clock).
        EXPECT_GT(switches, 10) << report;
        EXPECT_EQ(ReportNumber(report, "missed: "), 0) << report;
        EXPECT_EQ(ReportNumber(report, "reset requests: "), 0) << report;
        const std::vector<uint8_t> file = ReadWholeFile(wav);
        DeleteFileW(wav.c_str());
        // 44 bytes of header, then two channels of every switch but the first.
        ASSERT_GT(file.size(), 44u) << "no recording";
        const uint32_t bytes = (file[34] | file[35] << 8) / 8;
        EXPECT_EQ(file.size() - 44, static_cast<size_t>(switches - 1) * frames * 2 * bytes);
    }
    ExpectNothingLeft();
}

// A device callback injected at the server mid-session reaches the host as what it means.
TEST_F(AsioBridgeSession, DeviceCallbacksFromTheServerReachTheHost) {
    struct Case {
        AsioCallbackCode code;
        const char* counted;
    };
    const std::string starts = "sent " + number + " " + std::to_string(IM_ASIO_START) + " ";
    for (const Case& c : {Case{AsioCallbackCode::DriverResetRequest, "reset requests: "},
                          Case{AsioCallbackCode::LatenciesChanged, "latency changes: "}}) {
        std::string started, delivered;
        ASSERT_EQ(control.Control(starts + "0", &started), kStatusSuccess) << started;
        const unsigned long startsBefore = std::stoul(started);
        std::string report;
        std::thread host([&] { RunHost(3, 256, &report); });
        // Once the host has started (the driver's start message reached the served driver).
        const uint32_t waited = control.Control(starts + std::to_string(startsBefore + 1), &started);
        const AsioCallbackMessage message = MakeAsioCallbackMessage(c.code);
        const uint32_t injected =
            control.Control("callback " + number + " " + Hex(&message, sizeof message), &delivered);
        host.join();
        std::printf("%s", report.c_str());
        EXPECT_EQ(waited, kStatusSuccess) << started;
        EXPECT_EQ(injected, kStatusSuccess) << delivered;
        EXPECT_EQ(ReportNumber(report, c.counted), 1) << c.counted << report;
    }
    ExpectNothingLeft();
}

} // namespace
