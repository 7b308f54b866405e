// The exports' answers that need no device: refusals, unknown ids, version.
#include <gtest/gtest.h>

#include <cstring>

#include "backend/ConduixBackendExports.h"

#include "ConduixDeviceSingleton.h"

namespace {

ConduixDeviceDescriptor MakeDescriptor(uint32_t id, uint32_t productId, const char16_t* path) {
    ConduixDeviceDescriptor d{};
    d.info.size = sizeof(ConduixDeviceInfo);
    d.info.id = id;
    d.info.productId = productId;
    std::u16string p(path);
    std::memcpy(d.functionInterfacePath, p.c_str(), (p.size() + 1) * sizeof(char16_t));
    return d;
}

const ConduixBackendApi& api = ConduixBackendStaticApi();

TEST(BackendExportTest, NullDescriptorsAreRefusedEverywhere) {
    uint32_t word = 7;
    uint8_t caps[156];
    const MessageHeader request{12, IM_ASIO_START, 0};
    EXPECT_EQ(api.Init(nullptr), -4);
    EXPECT_EQ(api.EnableCallbacks(nullptr, 33), -4);
    EXPECT_EQ(api.Cleanup(nullptr), -4);
    EXPECT_EQ(api.GetDevCapsSize(nullptr, &word), -4);
    EXPECT_EQ(api.GetDevCaps(nullptr, caps, sizeof caps), -4);
    EXPECT_EQ(api.GetAppId(nullptr, &word), -4);
    EXPECT_EQ(api.Message(nullptr, &request, nullptr, 0, &word), -4);
    EXPECT_EQ(word, 0u) << "the count is cleared before the refusal";
    EXPECT_EQ(api.RegisterCallback(nullptr, nullptr, nullptr, 3, 0), -4);
    EXPECT_EQ(api.SurpriseRemoval(nullptr), -4);
    word = 7;
    EXPECT_EQ(api.DeviceControl(nullptr, 0x80002004, nullptr, 0, caps, 156, &word), -4);
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(ConduixDeviceSingleton::Instance().DeviceCount(), 0u);
}

TEST(BackendExportTest, AnUnknownIdCreatesNothingAndAnswersMinusOne) {
    const ConduixDeviceDescriptor d = MakeDescriptor(41, 0xA467, u"\\\\?\\nowhere");
    uint32_t word = 9;
    uint8_t caps[156];
    std::memset(caps, 0xEE, sizeof caps);
    const MessageHeader request{12, IM_ASIO_START, 0};
    struct Case {
        const char* name;
        ConduixStatus result;
    } cases[] = {
        {"EnableCallbacks", api.EnableCallbacks(&d, 33)},
        {"GetDevCapsSize", api.GetDevCapsSize(&d, &word)},
        {"GetDevCaps", api.GetDevCaps(&d, caps, sizeof caps)},
        {"GetAppId", api.GetAppId(&d, &word)},
        {"Message", api.Message(&d, &request, nullptr, 0, nullptr)},
        {"RegisterCallback", api.RegisterCallback(&d, nullptr, nullptr, 3, 0)},
        {"SurpriseRemoval", api.SurpriseRemoval(&d)},
        {"DeviceControl", api.DeviceControl(&d, 0x80002004, nullptr, 0, caps, 156, &word)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, -1) << c.name;
    }
    EXPECT_EQ(word, 0u) << "outputs are cleared at -1 too";
    EXPECT_EQ(api.Cleanup(&d), 0);
    EXPECT_EQ(ConduixDeviceSingleton::Instance().DeviceCount(), 0u);
}

TEST(BackendExportTest, BadArgumentsAreRefusedBeforeTheDevice) {
    ConduixDeviceDescriptor unterminated = MakeDescriptor(5, 0xA467, u"x");
    for (char16_t& c : unterminated.functionInterfacePath) {
        c = u'a';
    }
    EXPECT_EQ(api.Init(&unterminated), -4) << "a path without its terminator in the field";
    EXPECT_EQ(api.Cleanup(&unterminated), 0);

    const ConduixDeviceDescriptor d = MakeDescriptor(6, 0xA467, u"\\\\?\\nowhere");
    const MessageHeader shortHeader{11, IM_ASIO_START, 0};
    EXPECT_EQ(api.Message(&d, nullptr, nullptr, 0, nullptr), -4);
    EXPECT_EQ(api.Message(&d, &shortHeader, nullptr, 0, nullptr), -4);
    EXPECT_EQ(api.GetAppId(&d, nullptr), -4);
    EXPECT_EQ(api.GetDevCapsSize(&d, nullptr), -4);
    EXPECT_EQ(api.DeviceControl(&d, 0, nullptr, 0, nullptr, 0, nullptr), -4);
    EXPECT_EQ(ConduixDeviceSingleton::Instance().DeviceCount(), 0u);
}

TEST(BackendExportTest, VersionWordIsZero) {
    uint32_t version = 0xFFFFFFFF;
    EXPECT_EQ(api.GetVersion(&version), 0);
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(api.GetVersion(nullptr), -4);
}

TEST(BackendExportTest, InitOfAnUnsupportedProductOpensNothing) {
    const ConduixDeviceDescriptor d = MakeDescriptor(7, 0x1234, u"\\\\?\\nowhere");
    EXPECT_EQ(api.Init(&d), -103);
    EXPECT_EQ(ConduixDeviceSingleton::Instance().DeviceCount(), 1u) << "Init made the object";
    uint32_t size = 0;
    EXPECT_EQ(api.GetDevCapsSize(&d, &size), 0);
    EXPECT_EQ(size, 156u);
    uint8_t caps[200];
    std::memset(caps, 0xEE, sizeof caps);
    EXPECT_EQ(api.GetDevCaps(&d, caps, 155), -1);
    EXPECT_EQ(caps[0], 0xEE) << "a short buffer is not written";
    EXPECT_EQ(api.GetDevCaps(&d, caps, sizeof caps), -1) << "unopened";
    EXPECT_EQ(caps[155], 0);
    EXPECT_EQ(caps[156], 0xEE) << "only the record's bytes are cleared";
    uint32_t appId = 5;
    EXPECT_EQ(api.GetAppId(&d, &appId), -1);
    EXPECT_EQ(api.EnableCallbacks(&d, 40), -1) << "the capability read of an unopened device fails";
    EXPECT_EQ(api.Cleanup(&d), 0);
    EXPECT_EQ(ConduixDeviceSingleton::Instance().DeviceCount(), 0u) << "Cleanup deletes what it found";
}

TEST(BackendExportTest, InitOfAMissingDeviceFailsAndASecondInitLeaksNothing) {
    const ConduixDeviceDescriptor d = MakeDescriptor(8, 0xA467, u"\\\\?\\nowhere");
    EXPECT_EQ(api.Init(&d), -1);
    EXPECT_EQ(api.Init(&d), -1);
    EXPECT_EQ(ConduixDeviceSingleton::Instance().DeviceCount(), 1u);
    EXPECT_EQ(api.Cleanup(&d), 0);
    EXPECT_EQ(ConduixDeviceSingleton::Instance().DeviceCount(), 0u);
}

} // namespace
