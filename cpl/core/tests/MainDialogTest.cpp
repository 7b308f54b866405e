/*
 * Exercises the main dialog on a fake host, from opening to destruction. Open() makes the bag,
 * builds a KelmorDevice for what is in it, fills the list and selects an item, which in turn fills
 * the driver page. A list item carries the pointer to its device, and so links what the user picks
 * to the pipe that gets the messages. Devices, family and failures have to be set before Open().
 * Closing goes the other way round: first the pipes, then the library.
 */
#include <gtest/gtest.h>

#include <kx/KxMessageIds.h>

#include "FakePanel.h"

namespace {

using Ppq = std::vector<uint32_t>;
using namespace main_dialog;

// Item data is an untyped pointer, so the cast holds only as long as the dialog stores
// KelmorDevice objects there. at() throws on a bad index instead of reading outside the list.
KelmorDevice* ItemDevice(FakeCtrl& list, int32_t index) {
    return static_cast<KelmorDevice*>(list.items.at(index).data);
}

TEST(MainDialog, NoDeviceShowsTheNoticeAndHidesTheTabs) {
    PanelFixture f;
    ASSERT_TRUE(f.Open());
    EXPECT_TRUE(f.host.Ctrl(kNoDevices).visible);
    EXPECT_FALSE(f.List().visible);
    EXPECT_FALSE(f.host.Ctrl(kTabs).visible);
    EXPECT_FALSE(f.host.Ctrl(kPicture).visible);
    EXPECT_FALSE(f.ApplyEnabled());
    EXPECT_FALSE(f.RevertEnabled());
    // -1 stands for no selection and goes with a null current device.
    EXPECT_EQ(f.List().value, -1);
    EXPECT_EQ(f.dialog.CurrentDevice(), nullptr);
    EXPECT_EQ(f.host.timerPeriod, 50u);
    EXPECT_EQ(f.host.decorations, 1);
}

TEST(MainDialog, LibraryMissingListsNothing) {
    PanelFixture f;
    f.conduix.loadStatus = -5;
    f.Add(0, 0xC581, u"Amp");
    ASSERT_TRUE(f.Open());
    EXPECT_TRUE(f.List().items.empty());
    EXPECT_TRUE(f.host.Ctrl(kNoDevices).visible);
    // OnDestroy() also has to cope with a failed load: without a function table not even Cleanup
    // is called.
    f.dialog.OnDestroy();
    EXPECT_TRUE(f.conduix.calls.empty());
}

TEST(MainDialog, BagThatCannotBeMadeRefusesTheDialog) {
    PanelFixture f;
    // Having no bag differs from having a bag with an error status, as in the test above: that one
    // opens an empty dialog, this one refuses to open.
    f.host.bagFails = true;
    EXPECT_FALSE(f.Open());
}

TEST(MainDialog, OneDeviceShowsItsNameAndPage) {
    PanelFixture f;
    f.Add(3, 0xC581, u"TORVIX 1");
    ASSERT_TRUE(f.Open());
    ASSERT_EQ(f.List().items.size(), 1u);
    EXPECT_EQ(f.List().items[0].text, "TORVIX 1");
    EXPECT_EQ(f.List().value, 0);
    EXPECT_TRUE(f.List().visible);
    EXPECT_FALSE(f.host.Ctrl(kNoDevices).visible);
    EXPECT_TRUE(f.host.Ctrl(kTabs).visible);
    EXPECT_EQ(f.host.Ctrl(kTabs).value, 0);
    EXPECT_TRUE(f.host.Ctrl(kPicture).visible);
    // The picture is named by the product id in hex, so 0xC581 asks for C581.
    EXPECT_EQ(f.host.Ctrl(kPicture).pictureName, "C581");
    EXPECT_EQ(f.host.Ctrl(kPicture).pictureModule, &f.host);
    // The text is filled in although its control stays hidden.
    EXPECT_EQ(f.host.Ctrl(kEsnText).text, "(unknown)");
    EXPECT_FALSE(f.host.Ctrl(kEsnText).visible);
    EXPECT_FALSE(f.host.Ctrl(kRevert).visible);
    EXPECT_EQ(f.dialog.CurrentDevice()->ProductId(), 0xC581u);
}

TEST(MainDialog, TwoDevicesOfOneModelReadAsTheirIds) {
    PanelFixture f;
    f.Add(5, 0xC581, u"TORVIX 1");
    f.Add(6, 0xC582, u"TORVIX 2");
    f.Add(17, 0xC581, u"TORVIX 1");
    ASSERT_TRUE(f.Open());
    ASSERT_EQ(f.List().items.size(), 3u);
    // Items 0 and 2 share a product, so both show their device id, including the first, which was
    // added before its twin. 0xC582 occurs once and keeps its name.
    EXPECT_EQ(f.List().items[0].text, "5");
    EXPECT_EQ(f.List().items[1].text, "TORVIX 2");
    EXPECT_EQ(f.List().items[2].text, "17");
    EXPECT_EQ(ItemDevice(f.List(), 2)->Info().id, 17u);
}

TEST(MainDialog, RequestedIdIsSelected) {
    // The request is a product id, not a device id or a list index.
    PanelFixture f(0xC582);
    f.Add(0, 0xC581, u"A");
    f.Add(1, 0xC582, u"B");
    ASSERT_TRUE(f.Open());
    EXPECT_EQ(f.List().value, 1);
    EXPECT_EQ(f.dialog.CurrentDevice()->ProductId(), 0xC582u);
}

TEST(MainDialog, WithoutRequestTheBestRankedIsSelected) {
    // A request of 0 asks for no product. In the second row the requested 0xC581 is not connected,
    // so the rank decides there too, and 0xC583 at index 0 wins over 0xC584.
    const struct {
        std::vector<uint32_t> products;
        int32_t requested;
        int32_t selected;
    } cases[] = {
        {{0xC582, 0xC581}, 0, 1},      // rank 21 before rank 22
        {{0xC583, 0xC584}, 0xC581, 0}, // requested not listed
        {{0xC584, 0xC584}, 0, 0},      // equal ranks: the earlier item
    };
    for (const auto& c : cases) {
        PanelFixture f(c.requested);
        for (size_t i = 0; i < c.products.size(); ++i) {
            f.Add(static_cast<uint32_t>(i), c.products[i], u"Amp");
        }
        ASSERT_TRUE(f.Open());
        EXPECT_EQ(f.List().value, c.selected);
    }
}

TEST(MainDialog, UnrankedDevicesFallBackToTheFirstItem) {
    PanelFixture f;
    // The family is set to the same odd id so that the bag keeps the device. It has no rank, and
    // still the list must end up with a selection.
    f.host.familyId = 0x1234;
    f.Add(0, 0x1234, u"Odd");
    ASSERT_TRUE(f.Open());
    EXPECT_EQ(f.List().value, 0);
    // Not in the product table: no page, no picture.
    EXPECT_FALSE(f.host.Ctrl(kTabs).visible);
    EXPECT_FALSE(f.host.Ctrl(kPicture).visible);
    EXPECT_EQ(f.host.Ctrl(kEsnText).text, "");
}

// A device whose name does not convert is traced, closed and not listed.
TEST(MainDialog, UnconvertibleNameIsNotListed) {
    // Asks for the very device that drops out, so the selection must fall back to the one left.
    // The single open pipe further down proves that the dropped device was closed.
    PanelFixture f(0xC582);
    f.Add(0, 0xC581, u"Good");
    f.Add(1, 0xC582, u"Bad");
    f.host.unconvertible.insert(u"Bad");
    ASSERT_TRUE(f.Open());
    ASSERT_EQ(f.List().items.size(), 1u);
    EXPECT_EQ(f.List().items[0].text, "Good");
    EXPECT_EQ(f.dialog.CurrentDevice()->ProductId(), 0xC581u);
    EXPECT_EQ(f.conduix.openPipes, 1);
    EXPECT_EQ(f.host.DebugCount("KxMainDialog::OnInit() ran into issue converting productName to utf8\n"), 1u);
}

TEST(MainDialog, FailedPipeStillListsTheDevice) {
    PanelFixture f;
    f.Add(0, 0xC581, u"Amp");
    f.conduix.openFails.insert(0);
    ASSERT_TRUE(f.Open());
    EXPECT_EQ(f.List().items.size(), 1u);
    // Without a pipe the read answers -3, traced as FFFFFFFD, and the page shows its default of 2.
    EXPECT_EQ(f.Trackbar().value, 2);
    EXPECT_EQ(f.host.DebugCount("KelmorDevice::GetPPU() failed: FFFFFFFD\n"), 1u);
}

// The first selection has no earlier device to revert to.
TEST(MainDialog, FirstSelectionCommitsNothing) {
    PanelFixture f;
    f.Add(0, 0xC581, u"Amp");
    ASSERT_TRUE(f.Open());
    EXPECT_TRUE(f.conduix.SentPpq().empty());
    EXPECT_EQ(f.Trackbar().programChanges, 1); // only the value read from the device
}

TEST(MainDialog, ChoosingAnotherDeviceRevertsThePreviousOneFirst) {
    PanelFixture f;
    f.Add(0, 0xC581, u"A");
    f.Add(1, 0xC582, u"B");
    f.conduix.ppq[1] = 3;
    ASSERT_TRUE(f.Open());
    f.Drag(5);
    // Device 0 starts at the fake's default of 2 and the drag writes 5. Picking device 1 first
    // writes 2 back to device 0, and then the page reads 3 from device 1. Reverting after the
    // switch would send the old baseline to the wrong device.
    f.Pick(1);
    ASSERT_EQ(f.conduix.sent.size() > 0, true);
    // Pairs of device id and value, so that a write to the wrong device shows up and not just a
    // wrong value.
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const auto& s : f.conduix.sent) {
        if (s.id == IM_AUDIO_SET_PPQ) {
            writes.emplace_back(s.device, s.word3);
        }
    }
    EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 5}, {0, 2}}));
    EXPECT_EQ(f.dialog.CurrentDevice()->Info().id, 1u);
    EXPECT_EQ(f.Trackbar().value, 3);
    EXPECT_FALSE(f.ApplyEnabled());
    // Picking the same device again does nothing.
    const size_t sent = f.conduix.sent.size();
    f.Pick(1);
    EXPECT_EQ(f.conduix.sent.size(), sent);
}

TEST(MainDialog, PageCommandsWithTheSinglePage) {
    PanelFixture f;
    f.Add(0, 0xC581, u"A");
    ASSERT_TRUE(f.Open());
    // With page 0 alone there is nowhere to go in either direction, but the command still counts
    // as handled.
    EXPECT_TRUE(f.dialog.OnCommand(kNextPage));
    EXPECT_EQ(f.host.Ctrl(kTabs).value, 0);
    EXPECT_TRUE(f.dialog.OnCommand(kPreviousPage));
    EXPECT_EQ(f.host.Ctrl(kTabs).value, 0);
}

TEST(MainDialog, PreviousPageSkipsAbsentPages) {
    PanelFixture f;
    f.Add(0, 0xC581, u"A");
    ASSERT_TRUE(f.Open());
    FakeCtrl& tabs = f.host.Ctrl(kTabs);
    // Going back from 3 finds 2 missing and goes on to 1. Going forward does not search like that:
    // from 1 it finds 2 missing and stays, although 3 exists.
    tabs.pagesPresent = {0, 1, 3};
    tabs.value = 3;
    f.dialog.OnCommand(kPreviousPage);
    EXPECT_EQ(tabs.value, 1);
    f.dialog.OnCommand(kNextPage);
    EXPECT_EQ(tabs.value, 1); // page 2 is absent
}

TEST(MainDialog, DestroyClosesEveryPipeThenCleansUpOnce) {
    PanelFixture f;
    f.Add(0, 0xC581, u"A");
    f.Add(1, 0xC583, u"B");
    ASSERT_TRUE(f.Open());
    EXPECT_EQ(f.conduix.openPipes, 2);
    f.dialog.OnDestroy();
    EXPECT_EQ(f.conduix.openPipes, 0);
    EXPECT_EQ(f.conduix.CountCalls("Cleanup"), 1u);
    // Cleanup has to be the last library call; a pipe closed after it would reach a library that
    // is already shut down.
    EXPECT_EQ(f.conduix.calls.back(), "Cleanup");
    EXPECT_EQ(f.conduix.unloads, 1);
    EXPECT_EQ(f.dialog.CurrentDevice(), nullptr);
    EXPECT_EQ(f.host.decorations, 0);
}

TEST(MainDialog, ChangesDuringInitialisationAreIgnored) {
    PanelFixture f;
    f.Add(0, 0xC581, u"A");
    ASSERT_TRUE(f.Open());
    // The trackbar was set while initialising: nothing went to the device.
    EXPECT_TRUE(f.conduix.SentPpq().empty());
    // If setting the trackbar from code counted as a change by the user, Apply would be enabled
    // right after opening.
    EXPECT_FALSE(f.ApplyEnabled());
}

} // namespace
