/*
 * Checks how a KelmorDeviceBag gathers the connected devices, with FakeConduix standing in for the
 * Conduix library. A test first sets the fake's statuses, record size and devices, then builds the
 * bag, and at last looks at Status(), Count(), GetItem() and the fake's call log. The family id
 * goes in by reference: it decides which devices are kept and may come back changed. Where the
 * clean-up matters, the bag lives in an inner block, so that its destructor has run before the log
 * is checked.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "FakeConduix.h"
#include "KelmorDeviceBag.h"

namespace {

struct BagCase {
    const char* name;
    std::vector<uint32_t> listed;
    std::vector<uint32_t> kept;
    // Family id the bag leaves behind: the last kept product id, so 0xC584 followed by 0xC582
    // gives 0xC582, or 0xC581 when nothing is kept.
    uint32_t familyAfter;
};

class FamilyChoice : public ::testing::TestWithParam<BagCase> {};

TEST_P(FamilyChoice, KeepsTheDevicesOfTheCurrentFamily) {
    const BagCase& c = GetParam();
    FakeConduix conduix;
    for (size_t i = 0; i < c.listed.size(); ++i) {
        conduix.devices.push_back(FakeConduix::Device(static_cast<uint32_t>(i), c.listed[i], u"Amp"));
    }
    uint32_t family = kKelmorFirstFamilyId;
    KelmorDeviceBag bag(conduix, family);
    EXPECT_EQ(bag.Status(), 0);
    ASSERT_EQ(bag.Count(), c.kept.size());
    for (size_t i = 0; i < c.kept.size(); ++i) {
        EXPECT_EQ(bag.GetItem(static_cast<uint32_t>(i))->productId, c.kept[i]);
    }
    // The index just past the last kept item must answer null.
    EXPECT_EQ(bag.GetItem(bag.Count()), nullptr);
    EXPECT_EQ(family, c.familyAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Bag, FamilyChoice,
    ::testing::Values(BagCase{"other_family_skipped", {0xA361, 0xC581}, {0xC581}, 0xC581},
                      BagCase{"both_of_the_family", {0xC581, 0xC583}, {0xC581, 0xC583}, 0xC583},
                      BagCase{"none_of_the_family", {0xA361, 0x9642}, {}, 0xC581},
                      BagCase{"id_outside_every_family", {0x1234}, {}, 0xC581},
                      BagCase{"whole_family", {0xC584, 0x9656, 0xC582}, {0xC584, 0xC582}, 0xC582}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceBag, NoDeviceConnected) {
    FakeConduix conduix;
    uint32_t family = kKelmorFirstFamilyId;
    KelmorDeviceBag bag(conduix, family);
    EXPECT_EQ(bag.Status(), 0);
    EXPECT_EQ(bag.Count(), 0u);
    EXPECT_EQ(bag.GetItem(0), nullptr);
    // A count of zero ends the work before the records are read, yet the library version is still
    // reported.
    EXPECT_EQ(conduix.CountCalls("GetDescriptors"), 0u);
    EXPECT_EQ(bag.LibraryVersion(), 0x02000063u);
}

// A load that fails hands out no function table, so neither Init nor Cleanup may be called and
// there is nothing to unload.
TEST(DeviceBag, FailedPreloadCallsNothing) {
    FakeConduix conduix;
    conduix.loadStatus = -5;
    conduix.devices.push_back(FakeConduix::Device(0, 0xC581, u"Amp"));
    {
        uint32_t family = kKelmorFirstFamilyId;
        KelmorDeviceBag bag(conduix, family);
        EXPECT_EQ(bag.Status(), -5);
        EXPECT_EQ(bag.Count(), 0u);
        EXPECT_EQ(bag.Api(), nullptr);
    }
    EXPECT_TRUE(conduix.calls.empty());
    EXPECT_EQ(conduix.unloads, 0);
}

// -400 takes the same path through the fake as -5 above. The bag has to hand on the exact number
// and not one failure code of its own.
TEST(DeviceBag, FolderQueryStatusIsTheBagsStatus) {
    FakeConduix conduix;
    conduix.loadStatus = -400;
    uint32_t family = kKelmorFirstFamilyId;
    KelmorDeviceBag bag(conduix, family);
    EXPECT_EQ(bag.Status(), -400);
    EXPECT_TRUE(conduix.calls.empty());
}

TEST(DeviceBag, CleansUpOnceAndUnloadsEvenWhenInitFailed) {
    FakeConduix conduix;
    conduix.initStatus = -1;
    conduix.devices.push_back(FakeConduix::Device(0, 0xC581, u"Amp"));
    {
        uint32_t family = kKelmorFirstFamilyId;
        KelmorDeviceBag bag(conduix, family);
        EXPECT_EQ(bag.Status(), -1);
        EXPECT_EQ(bag.Count(), 0u);
    }
    // Cleanup follows even though Init failed. Once the load has succeeded, the unload is owed
    // whatever Init answers.
    EXPECT_EQ(conduix.calls, (std::vector<std::string>{"Init", "Cleanup"}));
    EXPECT_EQ(conduix.unloads, 1);
}

TEST(DeviceBag, AlreadyInitialisedCountsAsSuccess) {
    FakeConduix conduix;
    // The sign decides here: 3 is positive, so the bag goes on and reads the one device.
    conduix.initStatus = 3;
    conduix.devices.push_back(FakeConduix::Device(0, 0xC581, u"Amp"));
    uint32_t family = kKelmorFirstFamilyId;
    KelmorDeviceBag bag(conduix, family);
    EXPECT_EQ(bag.Count(), 1u);
}

TEST(DeviceBag, FailingVersionOrCountLeavesNoDevices) {
    // Step 0 fails the version call, step 1 the count call. Either one must stop the bag before
    // GetDescriptors.
    for (int step = 0; step < 2; ++step) {
        FakeConduix conduix;
        (step == 0 ? conduix.versionStatus : conduix.countStatus) = -1;
        conduix.devices.push_back(FakeConduix::Device(0, 0xC581, u"Amp"));
        uint32_t family = kKelmorFirstFamilyId;
        KelmorDeviceBag bag(conduix, family);
        EXPECT_EQ(bag.Status(), -1) << step;
        EXPECT_EQ(bag.Count(), 0u) << step;
        EXPECT_EQ(conduix.CountCalls("GetDescriptors"), 0u) << step;
    }
}

// 2: the list changed between the count and the read; nothing was written.
TEST(DeviceBag, ListChangedReadsNothing) {
    FakeConduix conduix;
    // Positive like Init's 3 above, but it must not count as a success here: with no records in
    // the buffer, there is nothing to keep.
    conduix.descriptorsStatus = 2;
    conduix.devices.push_back(FakeConduix::Device(0, 0xC581, u"Amp"));
    uint32_t family = kKelmorFirstFamilyId;
    KelmorDeviceBag bag(conduix, family);
    EXPECT_EQ(bag.Status(), 2);
    EXPECT_EQ(bag.Count(), 0u);
}

TEST(DeviceBag, RecordsOfAnotherSizeAreSkipped) {
    // The fake spaces the records by this size and writes it into their size field. For 8 just the
    // first 8 bytes of a device arrive, and for 0 nothing does, so a bag that took such records
    // for whole ones would read bytes that do not belong to them.
    for (uint32_t size : {1040u, 1048u, 8u, 0u}) {
        FakeConduix conduix;
        conduix.recordSize = size;
        conduix.devices.push_back(FakeConduix::Device(0, 0xC581, u"Amp"));
        conduix.devices.push_back(FakeConduix::Device(1, 0xC582, u"Amp"));
        uint32_t family = kKelmorFirstFamilyId;
        KelmorDeviceBag bag(conduix, family);
        EXPECT_EQ(bag.Count(), 0u) << size;
        // Skipped records must not move the family id either.
        EXPECT_EQ(family, kKelmorFirstFamilyId) << size;
    }
}

TEST(DeviceBag, RecordsAreCopiedWhole) {
    FakeConduix conduix;
    conduix.devices.push_back(FakeConduix::Device(7, 0xC582, u"TORVIX Amp"));
    // Device() leaves this field zero, so a mark here shows that the copy covers more than the ids
    // and the name.
    conduix.devices.back().usbInterfacePath[0] = u'\\';
    uint32_t family = kKelmorFirstFamilyId;
    KelmorDeviceBag bag(conduix, family);
    ASSERT_EQ(bag.Count(), 1u);
    EXPECT_EQ(std::memcmp(bag.GetItem(0), &conduix.devices[0], sizeof(ConduixDeviceInfo)), 0);
}

} // namespace
