#include <gtest/gtest.h>

#include <string>

#include "conduix/HardwareId.h"

namespace {

struct ParseCase {
    const char16_t* text;
    uint16_t vendorId;
    uint16_t productId;
};

class HardwareIdParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(HardwareIdParse, GivesTheIds) {
    const ParseCase& c = GetParam();
    const std::u16string text = c.text;
    // Exactly as long as the text: nothing after it may be read.
    auto copy = std::make_unique<char16_t[]>(text.size());
    std::copy(text.begin(), text.end(), copy.get());
    const UsbIds ids = ParseUsbHardwareId(copy.get(), text.size());
    EXPECT_EQ(ids.vendorId, c.vendorId);
    EXPECT_EQ(ids.productId, c.productId);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HardwareIdParse,
    ::testing::Values(ParseCase{u"USB\\VID_3A7C&PID_9646&REV_0100", 0x3A7C, 0x9646},
                      ParseCase{u"usb\\vid_3a7c&pid_9646&rev_0100", 0x3A7C, 0x9646},
                      ParseCase{u"USB\\VID_3B2D&PID_A374", 0x3B2D, 0xA374},
                      ParseCase{u"USB\\VID_3A7C#PID_9646", 0x3A7C, 0x9646},
                      ParseCase{u"HID\\VID_3A7C&PID_9646", 0, 0},
                      ParseCase{u"", 0, 0},
                      ParseCase{u"USB", 0, 0},
                      ParseCase{u"USB\\", 0, 0},
                      ParseCase{u"USB\\VID_", 0, 0},
                      ParseCase{u"USB\\VID_3A7", 0, 0},
                      ParseCase{u"USB\\VID_3A7C&PID_96", 0x3A7C, 0},
                      ParseCase{u"USB\\VID_13A7C&PID_9646", 0, 0x9646},
                      ParseCase{u"USB\\VID_3A7G&PID_9646", 0, 0x9646},
                      ParseCase{u"USB\\VID_046D&PID_9646", 0x046D, 0x9646}));

TEST(HardwareIdParse, StopsAtTheTerminator) {
    const char16_t text[] = u"USB\\VID_3A7C\0&PID_9646";
    const UsbIds ids = ParseUsbHardwareId(text, sizeof(text) / sizeof(text[0]) - 1);
    EXPECT_EQ(ids.vendorId, 0x3A7C);
    EXPECT_EQ(ids.productId, 0);
}

TEST(HardwareIdParse, NullText) {
    const UsbIds ids = ParseUsbHardwareId(nullptr, 10);
    EXPECT_EQ(ids.vendorId, 0);
}

TEST(AcceptedVendors, OnlyTheMakersTwo) {
    EXPECT_TRUE(IsAcceptedVendor(0x3A7C));
    EXPECT_TRUE(IsAcceptedVendor(0x3B2D));
    EXPECT_FALSE(IsAcceptedVendor(0x3A7D));
    EXPECT_FALSE(IsAcceptedVendor(0));
}

TEST(ProductNames, TableAndFallback) {
    EXPECT_EQ(std::u16string(ProductNameFor(0x9641)), u"Calvex Deck");
    EXPECT_EQ(std::u16string(ProductNameFor(0x9648)), u"Calvex Deck");
    EXPECT_EQ(std::u16string(ProductNameFor(0x964A)), u"Calvex Lite");
    EXPECT_EQ(std::u16string(ProductNameFor(0xA374)), u"Gandry Dark");
    EXPECT_EQ(ProductNameFor(0xA361), nullptr);
}

} // namespace
