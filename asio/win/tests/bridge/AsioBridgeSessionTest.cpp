// The test host sets up a session of the ASIO driver on the device server's driver: the
// driver's buffers are the server's shared memory mapped here, the device's callbacks
// reach the host as what they mean, and however the host's session ends it leaves
// nothing behind there.
#include <cstdio>
#include <thread>

#include <kx/KxCallbackMessages.h>
#include <kx/KxMessageIds.h>

#include "AsioBridgeFixture.h"
#include "RenderedSineAnswer.h"

namespace {

// The served device's driver answers the driver's whole init and buffer set-up.
TEST_F(AsioBridgeSession, TheHostSetsUpASessionOnTheServedDriver) {
    std::string report;
    EXPECT_EQ(RunHost({}, &report), 0) << report;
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

// Sessions at two buffer sizes, one after the other on the same device, at the driver's
// default 24-bit ASIO format, which the converters take to the device's 16 bits: the served
// device streams, no switch is missed, each switch's input is recorded, the device receives
// the host's sine at the converters' SNR, and the host's run succeeds.
TEST_F(AsioBridgeSession, TheHostStreamsWithNoMissedSwitchAtTwoBufferSizes) {
    constexpr double kConvertedSnrDb = 84;
    for (int frames : {256, 128, 256}) {
        Command("rendered " + number + " clear");
        HostRun run{3, frames, TempFile(L"kx-asio-bridge.wav")};
        std::string report;
        EXPECT_EQ(RunHost(run, &report), 0) << report;
        std::printf("%s", report.c_str());
        const long switches = ReportNumber(report, "switches: ");
        // The positions moved on the server well past the first switch (no count
        // is asked of the real clock).
        EXPECT_GT(switches, 10) << report;
        EXPECT_EQ(ReportNumber(report, "missed: "), 0) << report;
        EXPECT_EQ(ReportNumber(report, "reset requests: "), 0) << report;
        const std::vector<uint8_t> file = ReadWholeFile(run.wav);
        DeleteFileW(run.wav.c_str());
        // 44 bytes of header, then two channels of every switch but the first.
        ASSERT_GT(file.size(), 44u) << "no recording";
        const uint32_t bytes = (file[34] | file[35] << 8) / 8;
        EXPECT_EQ(bytes, 3u);
        EXPECT_EQ(file.size() - 44, static_cast<size_t>(switches - 1) * frames * 2 * bytes);
        const std::string rendered = Command("rendered " + number + " sine 1000");
        std::printf("%s\n", rendered.c_str());
        if (BusOnTime(rendered))
            ExpectSineReceived(rendered, 1000, 0.5, kConvertedSnrDb, 3);
    }
    ExpectNothingLeft();
}

// A device callback injected at the server mid-session reaches the host as what it means;
// a format change that leaves the running rate as it was asks the host for a reset.
TEST_F(AsioBridgeSession, DeviceCallbacksFromTheServerReachTheHost) {
    struct Case {
        AsioCallbackCode code;
        const char* counted;
    };
    for (const Case& c : {Case{AsioCallbackCode::DriverResetRequest, "reset requests: "},
                          Case{AsioCallbackCode::LatenciesChanged, "latency changes: "},
                          Case{AsioCallbackCode::FormatChanged, "reset requests: "}}) {
        const unsigned long starts = Sent(IM_ASIO_START);
        std::string report;
        std::thread host([&] { RunHost({3, 256}, &report); });
        // Once the host has started (the driver's start message reached the served driver).
        const bool started = AwaitSent(IM_ASIO_START, starts + 1);
        const AsioCallbackMessage message = MakeAsioCallbackMessage(c.code);
        std::string delivered;
        const uint32_t injected = control.Control(
            "callback " + number + " " + kxbridge::HexText(&message, sizeof message), &delivered);
        host.join();
        std::printf("%s", report.c_str());
        EXPECT_TRUE(started);
        EXPECT_EQ(injected, kxbridge::kStatusSuccess) << delivered;
        EXPECT_EQ(ReportNumber(report, c.counted), 1) << c.counted << report;
        EXPECT_EQ(ReportNumber(report, "rate changes: "), 0) << report;
    }
    ExpectNothingLeft();
}

// Another program sets a new ASIO rate: while the host streams the driver keeps its rate
// and asks for a reset; between the host's buffers and its start, a format change
// injected at the server brings the host the new rate.
TEST_F(AsioBridgeSession, ANewRateReachesTheHostAsAResetOrAsTheNewRate) {
    uint32_t bits = 0, rate = 0;
    ASSERT_TRUE(DriverFormat(&bits, &rate));
    ASSERT_EQ(rate, 48000u);
    {
        const unsigned long starts = Sent(IM_ASIO_START);
        std::string report;
        std::thread host([&] { RunHost({3, 256}, &report); });
        const bool started = AwaitSent(IM_ASIO_START, starts + 1);
        const bool set = SetDriverFormat(bits, 44100);
        host.join();
        std::printf("%s", report.c_str());
        EXPECT_TRUE(started && set);
        EXPECT_EQ(ReportNumber(report, "reset requests: "), 1) << report;
        EXPECT_EQ(ReportNumber(report, "rate changes: "), 0) << report;
        EXPECT_TRUE(SetDriverFormat(bits, 48000));
    }
    {
        const unsigned long readies = Sent(IM_ASIO_SHARED_BUFFER_READY);
        std::string report;
        int exitCode = -1;
        std::thread host([&] { exitCode = RunHost({1, 256, {}, L" --pause 3"}, &report); });
        const bool ready = AwaitSent(IM_ASIO_SHARED_BUFFER_READY, readies + 1);
        const bool set = SetDriverFormat(bits, 44100);
        const AsioCallbackMessage message = MakeAsioCallbackMessage(AsioCallbackCode::FormatChanged);
        std::string delivered;
        const uint32_t injected = control.Control(
            "callback " + number + " " + kxbridge::HexText(&message, sizeof message), &delivered);
        host.join();
        std::printf("%s", report.c_str());
        EXPECT_TRUE(ready && set);
        EXPECT_EQ(injected, kxbridge::kStatusSuccess) << delivered;
        EXPECT_EQ(exitCode, 0) << report;
        EXPECT_EQ(ReportNumber(report, "rate changes: "), 1) << report;
        EXPECT_EQ(ReportNumber(report, "rate changed to: "), 44100) << report;
        EXPECT_EQ(ReportNumber(report, "reset requests: "), 0) << report;
    }
    EXPECT_TRUE(SetDriverFormat(bits, 48000));
    ExpectNothingLeft();
}

// The device unplugged mid-session: the host is asked for a reset, its own calls fail
// without a crash, and its end leaves nothing at the server.
TEST_F(AsioBridgeSession, UnpluggingMidSessionAsksTheHostForAReset) {
    const unsigned long starts = Sent(IM_ASIO_START);
    std::string report;
    int exitCode = -1;
    std::thread host([&] { exitCode = RunHost({3, 256}, &report); });
    const bool started = AwaitSent(IM_ASIO_START, starts + 1);
    const std::string removed = Command("surprise " + number);
    host.join();
    std::printf("%s", report.c_str());
    EXPECT_TRUE(started) << removed;
    // One of the host's own results (a failed stop or dispose), never a crash.
    EXPECT_GE(exitCode, 0) << report;
    EXPECT_LE(exitCode, 17) << report;
    EXPECT_NE(report.find("result: "), std::string::npos) << report;
    EXPECT_GE(ReportNumber(report, "reset requests: "), 1) << report;
    PlugAgain();
    ExpectNothingLeft();
}

// The host's process ends while it streams: nothing of it stays at the server, and the
// next host has the device's ASIO client to itself.
TEST_F(AsioBridgeSession, AHostEndingMidStreamLeavesNothingBehind) {
    std::string ended;
    EXPECT_EQ(RunHost({2, 256, {}, L" --end-midstream"}, &ended), 40) << ended;
    std::printf("%s", ended.c_str());
    EXPECT_GT(ReportNumber(ended, "ending mid-stream after "), 1) << ended;
    ExpectNothingLeft();
    std::string report;
    EXPECT_EQ(RunHost({1, 256}, &report), 0) << report;
    EXPECT_GT(ReportNumber(report, "switches: "), 1) << report;
    ExpectNothingLeft();
}

} // namespace
