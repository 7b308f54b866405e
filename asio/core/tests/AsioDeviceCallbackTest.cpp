// The device driver's notifications (IM_ASIO_CALLBACK) reach the host.
#include <gtest/gtest.h>

#include <cstring>

#include <kx/KxCallbackMessages.h>

#include "AsioDriverFixture.h"

namespace {

// Prepares a host with two-by-two buffers at 512 frames, fires raw device notifications at the
// driver and checks what the recording host and the fake device saw. SetUp clears the messages
// left over from getting ready, so a test sees only what its own notifications caused. Fire builds
// a well-formed message from a number, and the cast lets through values such as 0xFFFFFFFF. Its
// result does not show that the driver acted on the code, since ignored codes return true as well.
class AsioDeviceCallback : public ::testing::Test {
  protected:
    void SetUp() override {
        f.MakeHost();
        ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), 512));
        f.host->ClearMessages();
    }
    bool Fire(uint32_t code) {
        AsioCallbackMessage message = MakeAsioCallbackMessage(static_cast<AsioCallbackCode>(code));
        return f.device.FireCallback(&message);
    }
    AsioDriverFixture f;
};

TEST_F(AsioDeviceCallback, CodesTableOfCases) {
    const struct {
        uint32_t code;
        std::vector<int32_t> messages;
    } cases[] = {
        {0, {}},
        {1, {kAsioResetRequest}},
        {2, {kAsioResetRequest}},
        {3, {kAsioResetRequest}},
        {4, {kAsioResetRequest}},
        {5, {kAsioLatenciesChanged}},
        {6, {kAsioResetRequest}}, // format read again, same rate
        {7, {}},
        {0xFFFFFFFF, {}},
    };
    for (const auto& c : cases) {
        // Without this, the reset request from one row would still be in the list when the next
        // row is compared.
        f.host->ClearMessages();
        ASSERT_TRUE(Fire(c.code));
        EXPECT_EQ(f.host->Messages(), c.messages) << c.code;
    }
    // Covers the whole table: code 6 reads the format again, but at an unchanged rate it ends as a
    // reset request, not a rate change.
    EXPECT_TRUE(f.host->RateChanges().empty());
}

TEST_F(AsioDeviceCallback, AFormatChangeWithANewRateReachesTheHostAsARateChange) {
    // The driver still holds the rate it read while getting ready, so the next format read finds a
    // difference.
    f.device.sampleRate = 44100;
    f.device.ClearSent();
    ASSERT_TRUE(Fire(6));
    EXPECT_EQ(f.device.SentIds(), std::vector<uint32_t>{IM_ASIO_GET_FORMAT});
    EXPECT_EQ(f.host->RateChanges(), std::vector<double>{44100.0});
    EXPECT_TRUE(f.host->Messages().empty());
    double rate = 0;
    EXPECT_EQ(f.Driver()->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 44100.0);

    f.device.SetReply(IM_ASIO_GET_FORMAT, FakeAsioDevice::Reply::Fail);
    ASSERT_TRUE(Fire(6)); // unread: nothing reaches the host
    // Still 1 because the rate change of the first notification was never cleared; a failed read
    // must not add a second one.
    EXPECT_EQ(f.host->RateChanges().size(), 1u);
    EXPECT_TRUE(f.host->Messages().empty());
}

TEST_F(AsioDeviceCallback, AShortMessageIsNotRead) {
    for (uint32_t size : {0u, 12u, 15u}) {
        AsioCallbackMessage message = MakeAsioCallbackMessage(AsioCallbackCode::ResetRequest);
        // The code behind the header is a valid reset request, so a driver that ignored the size
        // field would send the host a message.
        message.header.size = size;
        ASSERT_TRUE(f.device.FireCallback(&message));
    }
    // 12 bytes as they would arrive: the code is not there to read.
    uint8_t bare[12] = {12, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(f.device.FireCallback(bare));
    EXPECT_TRUE(f.host->Messages().empty());
}

TEST_F(AsioDeviceCallback, AfterDisposeBuffersNoHostCallbackIsMade) {
    ASSERT_EQ(f.host->Dispose(), ASE_OK);
    for (uint32_t code : {1u, 5u, 6u}) {
        ASSERT_TRUE(Fire(code));
    }
    // The loop sent code 6 at the old rate, which would give a reset request; this one would give
    // a rate change. Neither may reach the host once its buffers are gone.
    f.device.sampleRate = 44100;
    ASSERT_TRUE(Fire(6));
    EXPECT_TRUE(f.host->Messages().empty());
    EXPECT_TRUE(f.host->RateChanges().empty());
}

TEST_F(AsioDeviceCallback, NullArgumentsAreIgnored) {
    AsioCallbackMessage message = MakeAsioCallbackMessage(AsioCallbackCode::ResetRequest);
    // Called directly as a static function, because the fake device would supply a valid driver
    // pointer itself.
    AsioOnConduixDrv::DeviceCallback(nullptr, &message);
    AsioOnConduixDrv::DeviceCallback(f.Driver(), nullptr);
    EXPECT_TRUE(f.host->Messages().empty());
}

TEST_F(AsioDeviceCallback, AHeartbeatIsOnlyNoted) {
    f.device.ClearSent();
    ASSERT_TRUE(Fire(0));
    EXPECT_TRUE(f.device.SentIds().empty());
    EXPECT_TRUE(f.host->Messages().empty());
}

} // namespace
