// The ASIO driver's sessions on the device server's driver, through the test flavours of
// the device-access library and the backend: the served device, the test host's runs and
// their reports, and messages this test's own process sends to the served driver.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "WinePrefixSupport.h"
#include "kxbridge/BridgeClient.h"

// The number after label in a report; -1 when the label is missing.
long ReportNumber(const std::string& report, const std::string& label);

struct HostRun {
    HostRun(double s = 1, int f = 256, std::wstring w = {}, std::wstring e = {})
        : seconds(s), frames(f), wav(std::move(w)), extra(std::move(e)) {}
    double seconds;
    int frames;
    std::wstring wav;   // the recording, when given
    std::wstring extra; // further options, each with a leading space
};

class AsioBridgeSession : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    int RunHost(const HostRun& run, std::string* report);
    // Every process that ended at the server left nothing there.
    void ExpectNothingLeft();
    // A message from this test's process to the served device, as another program sends
    // it; the reply's bytes (empty when it failed: *status says why).
    std::vector<uint8_t> DriverMessage(uint32_t id, const std::vector<uint32_t>& payload,
                                       uint32_t replyBytes, uint32_t* status = nullptr);
    // The served driver's ASIO format, and a new one; false when refused.
    bool DriverFormat(uint32_t* bits, uint32_t* rate);
    bool SetDriverFormat(uint32_t bits, uint32_t rate);
    // A control line that must succeed; its answer.
    std::string Command(const std::string& line);
    // The count of a message the served device has had so far.
    unsigned long Sent(uint32_t id);
    // Waits until the device has had count messages of the id; false after the server's
    // bound.
    bool AwaitSent(uint32_t id, unsigned long count);
    // Plugs a device of the served family again after a test removed it.
    void PlugAgain();

    kxbridge::BridgeClient control; // this test's process at the server
    StubLibraryInPlace library;     // the flavour, where the driver loads Conduix64.dll from
    DriverRegistered registered;
    kxbridge::DeviceEntry device;
    std::string number;
};
