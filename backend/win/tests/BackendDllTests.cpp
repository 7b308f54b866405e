// The backend DLL as a client sees it: bound by name, refusing what it
// cannot serve, and released again. No device exists under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include <kx/KxConduixApi.h>

namespace {

class BackendDllTest : public ::testing::Test {
  protected:
    void SetUp() override {
        module = LoadLibraryW(KX_BACKEND_DLL_NAME);
        ASSERT_NE(module, nullptr) << GetLastError();
        auto** slots = reinterpret_cast<FARPROC*>(&api);
        for (size_t i = 0; i < sizeof(kConduixBackendApiNames) / sizeof(kConduixBackendApiNames[0]);
             ++i) {
            slots[i] = GetProcAddress(module, kConduixBackendApiNames[i]);
            ASSERT_NE(slots[i], nullptr) << kConduixBackendApiNames[i];
        }
    }
    void TearDown() override {
        if (module) {
            EXPECT_TRUE(FreeLibrary(module));
        }
    }

    static ConduixDeviceDescriptor Descriptor(uint32_t id, uint32_t productId) {
        ConduixDeviceDescriptor d{};
        d.info.size = sizeof(ConduixDeviceInfo);
        d.info.id = id;
        d.info.productId = productId;
        const char16_t path[] = u"\\\\?\\kx#missing#device\\ConduixDevice";
        std::memcpy(d.functionInterfacePath, path, sizeof path);
        return d;
    }

    HMODULE module = nullptr;
    ConduixBackendApi api{};
};

TEST_F(BackendDllTest, RefusesWhatItCannotServe) {
    uint32_t word = 5;
    EXPECT_EQ(api.GetVersion(&word), 0);
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(api.GetVersion(nullptr), -4);
    EXPECT_EQ(api.Init(nullptr), -4);
    EXPECT_EQ(api.DeviceControl(nullptr, 0, nullptr, 0, nullptr, 0, nullptr), -4);

    const ConduixDeviceDescriptor unknown = Descriptor(17, 0xA467);
    const MessageHeader start{12, 592, 0};
    EXPECT_EQ(api.Message(&unknown, &start, nullptr, 0, &word), -1);
    EXPECT_EQ(api.GetAppId(&unknown, &word), -1);
    EXPECT_EQ(api.Cleanup(&unknown), 0);

    const ConduixDeviceDescriptor unsupported = Descriptor(1, 0x1234);
    EXPECT_EQ(api.Init(&unsupported), -103);
    EXPECT_EQ(api.Cleanup(&unsupported), 0);
}

TEST_F(BackendDllTest, AMissingDeviceFailsTheOpen) {
    const ConduixDeviceDescriptor missing = Descriptor(2, 0xA467);
    EXPECT_EQ(api.Init(&missing), -1);
    uint32_t appId = 9;
    EXPECT_EQ(api.GetAppId(&missing, &appId), -1);
    EXPECT_EQ(appId, 0u);
    EXPECT_EQ(api.EnableCallbacks(&missing, 33), -1);
    EXPECT_EQ(api.Cleanup(&missing), 0);
}

TEST_F(BackendDllTest, FreeLibraryWithADeviceObjectLeftReturns) {
    const ConduixDeviceDescriptor left = Descriptor(3, 0xA467);
    EXPECT_EQ(api.Init(&left), -1);
    // No Cleanup: the object stays listed when the library goes.
    EXPECT_TRUE(FreeLibrary(module));
    module = nullptr;
}

} // namespace
