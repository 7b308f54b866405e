// The exports' argument checks, user count and version.
#include "support/ConduixFixture.h"

#include <cstring>

namespace {

TEST_F(ConduixTest, WithoutAManagerEveryExportButInitAndVersionAnswersMinusOne) {
    uint32_t a = 5, b = 6;
    void* pipe = reinterpret_cast<void*>(1);
    uint8_t buffer[1044];
    const MessageHeader request{12, IM_ASIO_START, 0};
    EXPECT_EQ(api.Cleanup(), -1);
    EXPECT_EQ(api.GetDescriptorCount(&a, &b), -1);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(api.GetDescriptors(buffer, sizeof buffer), -1);
    EXPECT_EQ(api.OpenPipe(0, &pipe), -1);
    EXPECT_EQ(pipe, nullptr);
    pipe = reinterpret_cast<void*>(1);
    EXPECT_EQ(api.ClosePipe(pipe), -1);
    EXPECT_EQ(api.GetApplicationId(pipe, &a), -1);
    b = 9;
    EXPECT_EQ(api.Message(pipe, &request, nullptr, 0, &b), -1);
    EXPECT_EQ(b, 0u) << "bytesReturned is cleared even when the call fails";
    EXPECT_EQ(api.RegisterCallback(pipe, nullptr, nullptr, 3, 0), -1);
    EXPECT_EQ(api.GetDevCapsSize(pipe, &a), -1);
    EXPECT_EQ(api.GetDevCaps(pipe, buffer, 156), -1);
    a = 7;
    EXPECT_EQ(api.GetVersion(&a), 0);
    EXPECT_EQ(a, 0u);
}

TEST_F(ConduixTest, BadArgumentsAreRefusedBeforeTheManagerCheck) {
    uint32_t a = 0;
    uint8_t buffer[200];
    void* pipe = reinterpret_cast<void*>(1);
    struct Case {
        const char* name;
        ConduixStatus result;
    } cases[] = {
        {"GetVersion null", api.GetVersion(nullptr)},
        {"GetDescriptorCount null count", api.GetDescriptorCount(nullptr, &a)},
        {"GetDescriptorCount null size", api.GetDescriptorCount(&a, nullptr)},
        {"GetDescriptors null", api.GetDescriptors(nullptr, 1044)},
        {"GetDescriptors 0 bytes", api.GetDescriptors(buffer, 0)},
        {"OpenPipe null", api.OpenPipe(0, nullptr)},
        {"ClosePipe null", api.ClosePipe(nullptr)},
        {"GetApplicationId null pipe", api.GetApplicationId(nullptr, &a)},
        {"GetApplicationId null id", api.GetApplicationId(pipe, nullptr)},
        {"Message null pipe", api.Message(nullptr, buffer, nullptr, 0, nullptr)},
        {"Message null request", api.Message(pipe, nullptr, nullptr, 0, nullptr)},
        {"RegisterCallback null pipe", api.RegisterCallback(nullptr, nullptr, nullptr, 3, 0)},
        {"RegisterCallback id 512", api.RegisterCallback(pipe, nullptr, nullptr, 512, 0)},
        {"RegisterCallback id 0xF0000000",
         api.RegisterCallback(pipe, nullptr, nullptr, 0xF0000000u, 0)},
        {"GetDevCapsSize null", api.GetDevCapsSize(pipe, nullptr)},
        {"GetDevCaps 155", api.GetDevCaps(pipe, buffer, 155)},
        {"GetDevCaps null", api.GetDevCaps(pipe, nullptr, 156)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, -4) << c.name;
    }
    EXPECT_EQ(api.RegisterCallback(pipe, nullptr, nullptr, 511, 0), -1) << "511 is forwarded";
}

TEST_F(ConduixTest, InitCountsUsersAndTheLastCleanupReleasesTheManager) {
    EXPECT_EQ(api.Init(), 0);
    EXPECT_EQ(api.Init(), 3);
    uint32_t version = 0;
    EXPECT_EQ(api.GetVersion(&version), 0);
    EXPECT_EQ(version, 0x02000063u);
    EXPECT_EQ(api.Cleanup(), 0);
    uint32_t count = 9, size = 9;
    EXPECT_EQ(api.GetDescriptorCount(&count, &size), 0) << "the manager survives one cleanup";
    EXPECT_EQ(size, 1044u);
    EXPECT_EQ(api.Cleanup(), 0);
    EXPECT_EQ(api.Cleanup(), -1);
    EXPECT_EQ(api.GetVersion(&version), 0);
    EXPECT_EQ(version, 0x02000063u) << "the version survives the cycle";
}

TEST_F(ConduixTest, InitAfterAFailedStartStartsAgain) {
    ports.configuration.SetStatus(-400);
    EXPECT_EQ(api.Init(), -400);
    EXPECT_EQ(api.Init(), -400) << "not 3: nothing started";
    ports.configuration.SetText(ConfigWithBackend("Fake"));
    ports.devices.devices = {FixtureDevice()};
    EXPECT_EQ(api.Init(), 0);
    EXPECT_EQ(api.Init(), 3);
    uint32_t count = 0, size = 0;
    EXPECT_EQ(api.GetDescriptorCount(&count, &size), 0);
    EXPECT_EQ(count, 1u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(api.Cleanup(), 0) << i;
    }
    EXPECT_EQ(api.Cleanup(), -1);
}

TEST_F(ConduixTest, DescriptorsAreListedWithGrowingIds) {
    ports.configuration.SetText(
        "{\"Devices\":[{\"ProductId\":41825,\"Backend\":\"Fake\"},{\"ProductId\":\"41826\","
        "\"Backend\":\"Fake\"}]}");
    // A product outside the name table: named by its description.
    PresentDevice other = FixtureDevice(0xA362, u"\\\\?\\fixture#1\\ConduixDevice");
    PresentDevice stranger = FixtureDevice(0x1111, u"\\\\?\\fixture#2\\ConduixDevice");
    PresentDevice foreignVendor = FixtureDevice();
    foreignVendor.vendorId = 0x1234;
    other.productName.assign(300, u'n'); // cut to 254 characters
    ports.devices.devices = {FixtureDevice(), stranger, foreignVendor, other};
    ASSERT_EQ(api.Init(), 0);
    uint32_t count = 0, size = 0;
    ASSERT_EQ(api.GetDescriptorCount(&count, &size), 0);
    ASSERT_EQ(count, 2u);
    std::vector<ConduixDeviceInfo> infos(2);
    EXPECT_EQ(api.GetDescriptors(infos.data(), 2 * 1044 - 1), -4);
    ASSERT_EQ(api.GetDescriptors(infos.data(), 2 * 1044), 0);
    EXPECT_EQ(infos[0].id, 0u);
    EXPECT_EQ(infos[1].id, 1u);
    EXPECT_EQ(infos[0].size, 1044u);
    EXPECT_EQ(infos[1].productId, 0xA362u) << "a decimal-string ProductId matches";
    EXPECT_EQ(infos[1].productName[253], u'n');
    EXPECT_EQ(infos[1].productName[254], 0);
}

TEST_F(ConduixTest, NoDeviceListedGivesTwo) {
    ASSERT_EQ(api.Init(), 0);
    uint8_t buffer[1044];
    EXPECT_EQ(api.GetDescriptors(buffer, sizeof buffer), 2);
    EXPECT_EQ(api.GetDescriptors(buffer, 0), -4);
}

} // namespace
