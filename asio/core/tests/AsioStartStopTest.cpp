// start and stop: refusals leave no timer and no begun resolution, a second
// start keeps the one timer, stop and release kill it.
#include <gtest/gtest.h>

#include <cstring>

#include "AsioDriverFixture.h"
#include "AsioSharedWords.h"

namespace {

using Reply = FakeAsioDevice::Reply;

// Every test starts from a host that has been made but not initialised, so that calls without a
// pipe can be tested as well; tests that need a running exchange call Ready first.
class AsioStartStop : public ::testing::Test {
  protected:
    void SetUp() override { f.MakeHost(); }
    // The timer and the begun resolution are separate things to give back, so both are counted:
    // killing the timer but not ending the period would still fail here.
    void Expect_Stopped(const char* what) {
        EXPECT_EQ(f.timer.LiveTimers(), 0u) << what;
        EXPECT_EQ(f.timer.BegunPeriods(), 0) << what;
    }
    IASIO* D() { return f.Driver(); }
    AsioDriverFixture f;
};

TEST_F(AsioStartStop, RefusalsLeaveTheDriverStopped) {
    // Without pipe, without buffers.
    EXPECT_EQ(f.host->Start(), ASE_NotPresent);
    ASSERT_EQ(f.host->Init(), ASIOTrue);
    EXPECT_EQ(f.host->Start(), ASE_NotPresent);
    ASSERT_EQ(f.host->CreateBuffers(AsioDriverFixture::TwoByTwo(), 512), ASE_OK);

    // The arrange lambdas capture nothing, which lets them convert to plain function pointers;
    // what they change has to be reached through the fixture passed in.
    const struct {
        const char* what;
        void (*arrange)(AsioDriverFixture&);
        ASIOError expected;
    } cases[] = {
        {"ack cleared",
         [](AsioDriverFixture& x) {
             StoreSharedWord(x.device.Area(), offsetof(AsioBufferHeader, ack), 0);
         },
         ASE_NotPresent},
        {"ack not the reversed magic",
         [](AsioDriverFixture& x) {
             // The driver's own magic in the ack word must not pass for an answer from the device.
             StoreSharedWord(x.device.Area(), offsetof(AsioBufferHeader, ack), kAsioBufferMagic);
         },
         ASE_NotPresent},
        {"no timer caps", [](AsioDriverFixture& x) { x.timer.capsFail = true; }, ASE_NotPresent},
        {"resolution refused", [](AsioDriverFixture& x) { x.timer.beginFails = true; },
         ASE_NotPresent},
        {"no timer", [](AsioDriverFixture& x) { x.timer.startFails = true; }, ASE_NotPresent},
        {"start refused",
         [](AsioDriverFixture& x) { x.device.SetReply(IM_ASIO_START, Reply::Fail); },
         ASE_HWMalfunction},
    };
    // The rows share one host and one set of buffers. Each row therefore also shows that a refused
    // start can be followed by a good one without new buffers.
    for (const auto& c : cases) {
        c.arrange(f);
        EXPECT_EQ(f.host->Start(), c.expected) << c.what;
        Expect_Stopped(c.what);
        // Put things right: the next start runs.
        StoreSharedWord(f.device.Area(), offsetof(AsioBufferHeader, ack), kAsioBufferAck);
        // Undoes every row's change, whichever row ran, so no fault carries over into the next.
        f.timer.capsFail = f.timer.beginFails = f.timer.startFails = false;
        f.device.SetReply(IM_ASIO_START, Reply::Normal);
        EXPECT_EQ(f.host->Start(), ASE_OK) << c.what;
        EXPECT_EQ(f.host->Stop(), ASE_OK) << c.what;
        // Checked again after a full start and stop: a period begun by the refused start and never
        // ended would still be counted here.
        Expect_Stopped(c.what);
    }
}

TEST_F(AsioStartStop, StartWhileRunningKeepsTheOneTimer) {
    ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), 512));
    ASSERT_EQ(f.host->Start(), ASE_OK);
    // Forgets the first start's messages, so that the empty list below speaks for the second start
    // alone.
    f.device.ClearSent();
    EXPECT_EQ(f.host->Start(), ASE_OK);
    EXPECT_EQ(f.timer.StartedTimers(), 1u);
    EXPECT_EQ(f.timer.LiveTimers(), 1u);
    EXPECT_EQ(f.timer.BegunPeriods(), 1);
    EXPECT_TRUE(f.device.SentIds().empty());
    // The one switch is the one made inside the first start; the second start must not call the
    // host again.
    EXPECT_EQ(f.host->SwitchCount(), 1u);
    EXPECT_EQ(f.host->Stop(), ASE_OK);
    Expect_Stopped("stop");
}

TEST_F(AsioStartStop, ReleaseWhileRunningKillsTheTimer) {
    ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), 512));
    ASSERT_EQ(f.host->Start(), ASE_OK);
    f.device.ClearSent();
    // 0 means that the last reference went, so the checks that follow look at the fake timer and
    // device and no longer at the driver.
    EXPECT_EQ(f.host->Release(), 0u);
    Expect_Stopped("release");
    EXPECT_EQ(f.device.CountSent(IM_ASIO_STOP), 1u);
    EXPECT_FALSE(f.device.Started());
}

TEST_F(AsioStartStop, StopResults) {
    EXPECT_EQ(f.host->Stop(), ASE_NotPresent); // no pipe
    ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), 512));
    ASSERT_EQ(f.host->Start(), ASE_OK);
    f.device.SetReply(IM_ASIO_STOP, Reply::Fail);
    // The device's refusal is reported, but it must not keep the timer alive.
    EXPECT_EQ(f.host->Stop(), ASE_HWMalfunction);
    Expect_Stopped("failed stop");
    // The stop message is still set to fail at this point, and disposing passes the failure on as
    // well.
    EXPECT_EQ(f.host->Dispose(), ASE_HWMalfunction);
}

TEST_F(AsioStartStop, PeriodFollowsThePacketsPerQuantum) {
    // For 512 frames the period is 5 at one packet per quantum. A count of 9 is held to 6 and
    // gives 3, and 0 is raised to 1 and gives 5. In the last row the computed 5 lies below the
    // timer's minimum, so 8 is used.
    const struct {
        Reply reply;
        uint32_t packetsPerQuantum;
        uint32_t minPeriod;
        uint32_t period;
    } cases[] = {
        {Reply::Normal, 1, 1, 5},    {Reply::Normal, 3, 1, 4}, {Reply::Normal, 9, 1, 3},
        {Reply::Normal, 0, 1, 5},    {Reply::Fail, 3, 1, 5}, // a failed query means 1
        {Reply::WrongSize, 3, 1, 5}, {Reply::Normal, 1, 8, 8},
    };
    for (const auto& c : cases) {
        f.device.SetReply(IM_AUDIO_GET_PPQ, c.reply);
        f.device.packetsPerQuantum = c.packetsPerQuantum;
        f.timer.minPeriod = c.minPeriod;
        // A new host for each row, made after the device and timer have been set up for it.
        f.MakeHost();
        ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), 512));
        EXPECT_EQ(f.host->Start(), ASE_OK);
        EXPECT_EQ(f.timer.LastPeriod(), c.period) << c.packetsPerQuantum;
        EXPECT_EQ(f.host->Stop(), ASE_OK);
    }
}

TEST_F(AsioStartStop, StartWritesNoDeviceWordAndClearsItsOwn) {
    ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), 512));
    uint8_t* area = f.device.Area();
    auto* header = reinterpret_cast<AsioBufferHeader*>(area);
    // Words of the device, and the driver's own words left over.
    uint8_t deviceWords[124 - 92];
    for (size_t i = 0; i < sizeof(deviceWords); ++i) {
        // 32 different non-zero bytes, 0xA0 to 0xBF, so that a cleared, shifted or swapped word
        // shows up in the comparison.
        deviceWords[i] = static_cast<uint8_t>(0xA0 + i);
    }
    std::memcpy(area + 92, deviceWords, sizeof(deviceWords));
    // Leftovers other than 0 in each of these words; with zeros the test could not tell clearing
    // from leaving alone.
    header->pendingQuanta = 5;
    header->periodCount = 9;
    header->halfIndex = 1;
    header->inputReadPos = 300;
    header->startupCount = 2;
    bool checked = false;
    // The words have to be looked at inside the switch, after start has cleared them and before
    // streaming can move them on.
    f.host->onSwitch = [&](int32_t half) {
        // The first switch runs inside start, before the device is told.
        checked = true;
        EXPECT_EQ(half, 0);
        EXPECT_EQ(std::memcmp(area + 92, deviceWords, sizeof(deviceWords)), 0);
        EXPECT_EQ(header->ack, kAsioBufferAck);
        EXPECT_EQ(header->pendingQuanta, 0);
        EXPECT_EQ(header->periodCount, 0u);
        EXPECT_EQ(header->halfIndex, 0u);
        EXPECT_EQ(header->inputReadPos, 0u);
        EXPECT_EQ(header->startupCount, 0u);
        const auto* record =
            reinterpret_cast<const AsioUserChannelRecord*>(area + header->userRecordOffset);
        // The host holds half 0 during this switch, so filling begins at the other half, one
        // buffer length in.
        EXPECT_EQ(record[0].fillOffset, header->bufferBytes);
        EXPECT_EQ(record[1].fillOffset, header->bufferBytes);
    };
    ASSERT_EQ(f.host->Start(), ASE_OK);
    // Without this the test would pass if the switch never came, as the checks sit in the
    // callback.
    EXPECT_TRUE(checked);
}

TEST_F(AsioStartStop, StopInsideTheFirstSwitchLeavesNoTimer) {
    ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), 512));
    // Stops the driver from inside its own start call, before start has finished.
    f.host->onSwitch = [&](int32_t) { f.Driver()->stop(); };
    EXPECT_EQ(f.host->Start(), ASE_OK);
    Expect_Stopped("stop in the first switch");
    // Start still answers ASE_OK, but having been stopped it must not tell the device to start.
    EXPECT_EQ(f.device.CountSent(IM_ASIO_START), 0u);
}

} // namespace
