// Backend names that may become file names, and what opening with others does.
#include "support/ConduixFixture.h"

#include "BackendFileName.h"

namespace {

TEST(BackendNameTest, OnlyPlainFileNamesPass) {
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"ConduixBackend", true},   {"a", true},          {"Name_1-2.x", true},
        {"", false},                {"..", false},        {"a..b", false},
        {"a/b", false},             {"a\\b", false},      {"C:x", false},
        {"name with space", false}, {"\xC3\xA9t\xC3\xA9", false},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true},   // 64
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false}, // 65
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidBackendName(KxString::FromUtf8(c.name)), c.valid) << c.name;
    }
    EXPECT_STREQ(BackendFileName(KxString::FromUtf8("Fake")).Text(), "Fake64.dll");
}

TEST_F(ConduixTest, ABadBackendNameFailsTheOpenAndTheDeviceStaysListed) {
    for (const char* name : {"", "..\\\\Fake", "Fa ke"}) {
        ports.configuration.SetText(ConfigWithBackend(name));
        ports.devices.devices = {FixtureDevice()};
        ASSERT_EQ(api.Init(), 0) << name;
        void* pipe = reinterpret_cast<void*>(1);
        EXPECT_EQ(api.OpenPipe(0, &pipe), -103) << name;
        EXPECT_EQ(pipe, nullptr);
        EXPECT_EQ(ports.loader.LoadCalls(), 0) << "nothing is looked for: " << name;
        uint32_t count = 0, size = 0;
        api.GetDescriptorCount(&count, &size);
        EXPECT_EQ(count, 1u) << name;
        EXPECT_EQ(api.Cleanup(), 0);
    }
}

} // namespace
