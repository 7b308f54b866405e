// Configuration files and what Init makes of them.
#include "support/ConduixFixture.h"

#include <string>

namespace {

struct ConfigCase {
    const char* name;
    std::string text;
    int32_t readStatus; // of the configuration source
    ConduixStatus init;
    uint32_t listed; // devices listed for the fixture device
};

std::string Nested(int depth) {
    return "{\"Devices\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST_F(ConduixTest, ConfigurationFixtures) {
    const ConfigCase cases[] = {
        {"entry for the product", ConfigWithBackend("Fake"), 0, 0, 1},
        {"decimal string id", "{\"Devices\":[{\"ProductId\":\"41825\",\"Backend\":\"Fake\"}]}", 0, 0, 1},
        {"hexadecimal string reads as 0", "{\"Devices\":[{\"ProductId\":\"0xA361\",\"Backend\":\"Fake\"}]}", 0, 0, 0},
        {"duplicates: first wins", "{\"Devices\":[{\"ProductId\":41825,\"Backend\":\"Fake\"},{\"ProductId\":41825,\"Backend\":\"Other\"}]}", 0, 0, 1},
        {"bad backend still listed", ConfigWithBackend("..\\\\evil"), 0, 0, 1},
        {"missing backend still listed", "{\"Devices\":[{\"ProductId\":41825}]}", 0, 0, 1},
        {"null document", "null", 0, -1, 0},
        {"empty object", "{}", 0, 0, 0},
        {"devices not an array", "{\"Devices\":5}", 0, 0, 0},
        {"malformed", "{\"Devices\":[", 0, -1, 0},
        {"empty text", "", 0, -1, 0},
        {"depth 1001", Nested(1001), 0, -1, 0},
        {"depth 900 parses", Nested(900), 0, 0, 0},
        {"missing file", "", -400, -400, 0},
        {"denied file", "", -401, -401, 0},
    };
    for (const ConfigCase& c : cases) {
        ports.configuration.SetText(c.text);
        if (c.readStatus != 0) {
            ports.configuration.SetStatus(c.readStatus);
        }
        ports.devices.devices = {FixtureDevice()};
        EXPECT_EQ(api.Init(), c.init) << c.name;
        uint32_t count = 99, size = 0;
        EXPECT_EQ(api.GetDescriptorCount(&count, &size), 0) << c.name;
        EXPECT_EQ(count, c.listed) << c.name;
        EXPECT_EQ(api.Cleanup(), 0) << c.name;
    }
}

TEST_F(ConduixTest, TheFirstOfTwoEntriesNamesTheBackend) {
    ports.configuration.SetText(
        "{\"Devices\":[{\"ProductId\":41825,\"Backend\":\"Fake\"},{\"ProductId\":41825,"
        "\"Backend\":\"Other\"}]}");
    ports.devices.devices = {FixtureDevice()};
    ASSERT_EQ(api.Init(), 0);
    void* pipe = nullptr;
    EXPECT_EQ(api.OpenPipe(0, &pipe), 0);
    EXPECT_EQ(FakeBackend().inits.load(), 1);
    EXPECT_EQ(api.ClosePipe(pipe), 0);
}

} // namespace
