/*
 * Drives the driver page through the whole dialog, on fake controls and a fake library. A test
 * adds devices and presets the fake first, since Open() reads the values, and then drags the
 * trackbar, presses buttons or ticks the timer. A dragged value travels from the page through
 * KelmorDevice as a message into the fake's ppq. The page keeps a baseline for Revert and Cancel,
 * and a changed mark that shows in the Apply and Revert buttons; the tests pin down when each of
 * them moves.
 */
#include <gtest/gtest.h>

#include <kx/KxMessageIds.h>

#include "FakePanel.h"

namespace {

using Ppq = std::vector<uint32_t>;

struct DriverPage : ::testing::Test {
    // Adds one device with id 0, the key under which the fake keeps its ppq, and sets that value
    // before Open() so that the page reads it. A failing ASSERT leaves only this helper; the
    // calling test runs on.
    void OpenWith(uint32_t productId, uint32_t ppq = 2) {
        f.Add(0, productId, u"Amp");
        f.conduix.ppq[0] = ppq;
        ASSERT_TRUE(f.Open());
    }
    PanelFixture f;
};

TEST_F(DriverPage, ChangeSendsTheValueOnceAtTheEndOfTheDrag) {
    OpenWith(0xC581);
    EXPECT_EQ(f.Trackbar().value, 2);
    EXPECT_FALSE(f.ApplyEnabled());
    f.Drag(4);
    EXPECT_EQ(f.conduix.SentPpq(), Ppq{4});
    EXPECT_TRUE(f.ApplyEnabled());
    EXPECT_TRUE(f.RevertEnabled());
    EXPECT_EQ(f.conduix.ppq[0], 4u);
}

TEST_F(DriverPage, ApplySendsNothingMoreAndDisablesApplyAndRevert) {
    OpenWith(0xC581);
    f.Drag(4);
    // The drag already wrote 4 to the device, so Apply needs no message and just clears the
    // changed mark.
    f.dialog.OnCommand(main_dialog::kApply);
    EXPECT_EQ(f.conduix.SentPpq(), Ppq{4});
    EXPECT_FALSE(f.ApplyEnabled());
    EXPECT_FALSE(f.RevertEnabled());
    // The new baseline holds: a later revert has nothing to send.
    f.dialog.OnCommand(main_dialog::kRevert);
    EXPECT_EQ(f.conduix.SentPpq(), Ppq{4});
}

TEST_F(DriverPage, RevertAndCancelSendTheBaselineAgain) {
    for (bool cancel : {false, true}) {
        // A new panel for each round, so that the second one also starts from ppq 2 with an empty
        // message log.
        PanelFixture g;
        g.Add(0, 0xC581, u"Amp");
        ASSERT_TRUE(g.Open());
        g.Drag(4);
        if (cancel) {
            EXPECT_TRUE(g.dialog.OnCancel());
        } else {
            g.dialog.OnCommand(main_dialog::kRevert);
        }
        // 4 comes from the drag; 2 is the baseline read at opening and now written back.
        EXPECT_EQ(g.conduix.SentPpq(), (Ppq{4, 2})) << cancel;
        EXPECT_EQ(g.Trackbar().value, 2);
        EXPECT_EQ(g.conduix.ppq[0], 2u);
        EXPECT_FALSE(g.ApplyEnabled());
    }
}

TEST_F(DriverPage, OkSendsNothingMore) {
    OpenWith(0xC581);
    f.Drag(4);
    // OK keeps what the drag sent; unlike Cancel, it does not write the baseline.
    EXPECT_TRUE(f.dialog.OnOK());
    EXPECT_EQ(f.conduix.SentPpq(), Ppq{4});
}

TEST_F(DriverPage, DragThereAndBackInOneGoSendsNothing) {
    OpenWith(0xC581);
    f.Drag(2); // 2 -> 4 -> 2 released at 2: no report
    EXPECT_TRUE(f.conduix.SentPpq().empty());
    EXPECT_FALSE(f.ApplyEnabled());
}

TEST_F(DriverPage, BackToTheBaselineStaysDirtyAndRevertSendsNothing) {
    OpenWith(0xC581);
    f.Drag(4);
    f.Drag(2);
    EXPECT_EQ(f.conduix.SentPpq(), (Ppq{4, 2}));
    // The changed mark does not compare values: going from 2 to 4 and back to 2 leaves Apply
    // enabled. Revert does compare, finds the device at its baseline and clears the mark without a
    // message.
    EXPECT_TRUE(f.ApplyEnabled());
    f.dialog.OnCommand(main_dialog::kRevert);
    EXPECT_EQ(f.conduix.SentPpq(), (Ppq{4, 2}));
    EXPECT_FALSE(f.ApplyEnabled());
}

TEST_F(DriverPage, ReadValueIsLimitedToTheRange) {
    // 9 lies above the range of 1 to 6, so the page shows the nearest end, 6, and not the default
    // 2.
    OpenWith(0xC581, 9);
    EXPECT_EQ(f.Trackbar().value, 6);
    EXPECT_EQ(f.Trackbar().rangeMin, 1);
    EXPECT_EQ(f.Trackbar().rangeMax, 6);
}

TEST_F(DriverPage, FailingReadShowsTheDefault) {
    f.conduix.failWith[IM_AUDIO_GET_PPQ] = -1;
    // The device holds 5, so the 2 on the trackbar can only be the page's default. The status -1
    // is traced as 32 bits in hex, FFFFFFFF.
    OpenWith(0xC581, 5);
    EXPECT_EQ(f.Trackbar().value, 2);
    EXPECT_EQ(f.host.DebugCount("KelmorDevice::GetPPU() failed: FFFFFFFF\n"), 1u);
    EXPECT_TRUE(f.Trackbar().enabled);
}

TEST_F(DriverPage, FailingWriteIsTracedAndStillMarksTheChange) {
    f.conduix.failWith[IM_AUDIO_SET_PPQ] = -1;
    OpenWith(0xC581);
    // The fake refuses the write before storing it, so the device stays at 2 while the page counts
    // the change as made.
    f.Drag(5);
    EXPECT_EQ(f.host.DebugCount("KelmorDevice::SetPPU() failed: FFFFFFFF\n"), 1u);
    EXPECT_TRUE(f.ApplyEnabled());
}

TEST_F(DriverPage, NoDeviceDisablesTheTrackbarAndSendsNothing) {
    ASSERT_TRUE(f.Open());
    EXPECT_FALSE(f.Trackbar().enabled);
    EXPECT_EQ(f.host.Ctrl(driver_page::kBufferGroup).text, "ASIO Buffer Size");
    // Drag() works on the fake control even while it is disabled. The page marks the change but
    // has no device to send it to.
    f.Drag(4);
    EXPECT_TRUE(f.conduix.sent.empty());
    EXPECT_TRUE(f.ApplyEnabled());
}

TEST_F(DriverPage, GroupCaptionByFamily) {
    // The caption depends on the product: 0xC582 gets this text, while no device at all or 0x9653
    // gets the ASIO one.
    OpenWith(0xC582);
    EXPECT_EQ(f.host.Ctrl(driver_page::kBufferGroup).text, "USB Audio transfer size");
}

TEST_F(DriverPage, OtherFamiliesReadAsAsioBufferSize) {
    // Has to come before OpenWith(), because the bag made at opening keeps devices of the current
    // family.
    f.host.familyId = 0x9646;
    OpenWith(0x9653);
    EXPECT_EQ(f.host.Ctrl(driver_page::kBufferGroup).text, "ASIO Buffer Size");
    EXPECT_TRUE(f.Trackbar().enabled);
}

TEST_F(DriverPage, DefaultFormatGroupStaysHiddenAndShowsTheDefaults) {
    OpenWith(0xC581);
    for (uint32_t id : {driver_page::kOperatingLabel, driver_page::kLockFormat, driver_page::kConverterLabel,
                        driver_page::kRateLabel, driver_page::kSampleRateList, driver_page::kDepthLabel,
                        driver_page::kBitDepthList}) {
        EXPECT_FALSE(f.host.Ctrl(id).visible) << id;
    }
    EXPECT_TRUE(f.host.Ctrl(driver_page::kSoundNote).visible);
    EXPECT_TRUE(f.host.Ctrl(driver_page::kSoundSettings).visible);
    FakeCtrl& rates = f.host.Ctrl(driver_page::kSampleRateList);
    ASSERT_EQ(rates.items.size(), 2u);
    EXPECT_EQ(rates.items[1].text, "48000 Hz");
    // Index 1 is 48000 Hz. As the default format cannot be read, the selections here and in the
    // depth list are the page's own defaults.
    EXPECT_EQ(rates.value, 1);
    FakeCtrl& depths = f.host.Ctrl(driver_page::kBitDepthList);
    ASSERT_EQ(depths.items.size(), 2u);
    EXPECT_EQ(depths.items[0].text, "16 bit");
    EXPECT_EQ(depths.value, 1);
    // Two kinds of failure: FFFFFFFF is the -1 the fake gives for the default format, FFFFFFFD is
    // the -3 KelmorDevice answers without sending a message.
    EXPECT_EQ(f.host.DebugCount("KelmorDevice::GetDefaultAudioFormat() failed: FFFFFFFF\n"), 1u);
    EXPECT_EQ(f.host.DebugCount("KelmorDevice::GetStreamState() failed: FFFFFFFD\n"), 1u);
    EXPECT_EQ(f.host.DebugCount("KelmorDevice::GetSRCState() failed: FFFFFFFD\n"), 1u);
    EXPECT_EQ(f.host.DebugCount("KelmorDevice::GetForceFormat() failed: FFFFFFFD\n"), 1u);
}

TEST_F(DriverPage, TimerWorksEveryTwoSecondsAfterTheFirstTick) {
    OpenWith(0xC581);
    const size_t before = f.conduix.sent.size();
    const std::string line = "KelmorDevice::GetDefaultAudioFormat() failed: FFFFFFFF\n";
    // One run comes from opening. The tick at 1000 just starts the clock; 3000 is exactly 2000
    // later and does nothing, 3001 is 2001 later and works. The same holds for 5001 and 5002,
    // counted from 3001. 999 lies before 5002, which as an unsigned difference is far above 2000,
    // so that tick works too.
    const struct {
        uint32_t tick;
        size_t runs;
    } ticks[] = {{1000, 1}, {2000, 1}, {3000, 1}, {3001, 2}, {5001, 2}, {5002, 3}, {999, 4}};
    for (const auto& t : ticks) {
        f.dialog.OnTimer(t.tick);
        EXPECT_EQ(f.host.DebugCount(line), t.runs) << t.tick;
    }
    EXPECT_GT(f.conduix.sent.size(), before);
}

TEST_F(DriverPage, SoundSettingsButton) {
    OpenWith(0xC581);
    f.dialog.OnCommand(driver_page::kSoundSettings);
    EXPECT_EQ(f.host.soundStarts, 1);
    EXPECT_TRUE(f.host.errors.empty());
    f.host.soundStartWorks = false;
    f.dialog.OnCommand(driver_page::kSoundSettings);
    ASSERT_EQ(f.host.errors.size(), 1u);
    EXPECT_EQ(f.host.errors[0], "Harrowen Audio-MIDI Devices: Unable to run the Sounds and Audio Devices "
                                "Control Panel.\nTry running from the main Control Panel window.");
    // A command the page does not know starts nothing: the 2 below is one good start and one
    // failed attempt.
    f.dialog.OnCommand(1999);
    EXPECT_EQ(f.host.soundStarts, 2);
}

} // namespace
