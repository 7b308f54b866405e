#include "AsioBridgeFixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kx/KxIoctl.h>
#include <kx/KxMessageHeader.h>
#include <kx/KxMessageIds.h>
#include <kx/KxMessages.h>

#include "BridgeSession.h"
#include "kxbridge/BridgeEnvironment.h"

using namespace kxbridge;

long ReportNumber(const std::string& report, const std::string& label) {
    const size_t at = report.find(label);
    return at == std::string::npos ? -1 : std::strtol(report.c_str() + at + label.size(), nullptr, 10);
}

void AsioBridgeSession::SetUp() {
    ASSERT_TRUE(ConnectFromEnvironment(control)) << "no device server";
    std::string why;
    ASSERT_TRUE(InstallBridgeBackend(&why)) << why;
    ASSERT_TRUE(library.ok);
    ASSERT_EQ(registered.exitCode, 0);
    std::vector<DeviceEntry> devices;
    ASSERT_TRUE(control.List(&devices));
    ASSERT_EQ(devices.size(), 1u);
    device = devices[0];
    number = std::to_string(device.number);
}

void AsioBridgeSession::TearDown() { RemoveBridgeConfiguration(); }

int AsioBridgeSession::RunHost(const HostRun& run, std::string* report) {
    wchar_t arguments[64];
    std::swprintf(arguments, 64, L" --seconds %.1f --frames %d", run.seconds, run.frames);
    std::wstring line = L"\"" + BuildFile(KX_ASIO_TEST_HOST) + L"\"" + arguments + run.extra;
    if (!run.wav.empty())
        line += L" --wav \"" + run.wav + L"\"";
    return RunProcess(line, report);
}

void AsioBridgeSession::ExpectNothingLeft() {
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

std::vector<uint8_t> AsioBridgeSession::DriverMessage(uint32_t id,
                                                      const std::vector<uint32_t>& payload,
                                                      uint32_t replyBytes, uint32_t* status) {
    uint32_t handle = 0;
    uint32_t result = control.Open(device.functionPath, &handle);
    std::vector<uint8_t> reply;
    if (result == kStatusSuccess) {
        const MessageHeader header{static_cast<uint32_t>(sizeof(MessageHeader) + 4 * payload.size()),
                                   id, 0};
        std::vector<uint8_t> bytes(header.size);
        std::memcpy(bytes.data(), &header, sizeof header);
        if (!payload.empty())
            std::memcpy(bytes.data() + sizeof header, payload.data(), 4 * payload.size());
        IoReply answer = control.Ioctl(handle, KX_IOCTL_MESSAGE, bytes, replyBytes);
        result = answer.status;
        if (result == kStatusSuccess)
            reply = std::move(answer.output);
        control.Close(handle);
    }
    if (status != nullptr)
        *status = result;
    return reply;
}

bool AsioBridgeSession::DriverFormat(uint32_t* bits, uint32_t* rate) {
    const std::vector<uint8_t> reply = DriverMessage(IM_ASIO_GET_FORMAT, {}, sizeof(FormatReply));
    if (reply.size() < sizeof(FormatReply))
        return false;
    FormatReply format;
    std::memcpy(&format, reply.data(), sizeof format);
    *bits = format.bitDepth;
    *rate = format.sampleRate;
    return true;
}

bool AsioBridgeSession::SetDriverFormat(uint32_t bits, uint32_t rate) {
    uint32_t status = 0;
    DriverMessage(IM_ASIO_SET_FORMAT, {bits, rate}, 0, &status);
    return status == kStatusSuccess;
}

std::string AsioBridgeSession::Command(const std::string& line) {
    std::string text;
    EXPECT_EQ(control.Control(line, &text), kStatusSuccess) << line << ": " << text;
    return text;
}

unsigned long AsioBridgeSession::Sent(uint32_t id) {
    return std::strtoul(Command("sent " + number + " " + std::to_string(id) + " 0").c_str(),
                        nullptr, 10);
}

bool AsioBridgeSession::AwaitSent(uint32_t id, unsigned long count) {
    std::string text;
    return control.Control("sent " + number + " " + std::to_string(id) + " " +
                               std::to_string(count),
                           &text) == kStatusSuccess;
}

void AsioBridgeSession::PlugAgain() {
    char line[32];
    std::snprintf(line, sizeof line, "plug %04X", device.productId);
    const std::string plugged = Command(line);
    std::vector<DeviceEntry> devices;
    ASSERT_TRUE(control.List(&devices));
    ASSERT_EQ(devices.size(), 1u) << plugged;
    device = devices[0];
    number = std::to_string(device.number);
}
