// The application buffer that the driver maps into a client's process is one file in
// the server's shared-memory folder: both sides see each other's writes.
#include <gtest/gtest.h>

#include <cstring>

#include "ServerProcess.h"

using namespace kxbridge;

namespace {

TEST(SharedMemory, WritesOnEitherSideAreSeenByTheOther) {
    ServerProcess server;
    ASSERT_TRUE(server.Running()) << server.Log();
    BridgeClient client;
    ASSERT_TRUE(server.Connect(client));
    std::vector<DeviceEntry> devices;
    ASSERT_TRUE(client.List(&devices));
    ASSERT_EQ(devices.size(), 1u);
    uint32_t handle = 0;
    ASSERT_EQ(client.Open(devices[0].functionPath, &handle), kStatusSuccess);

    std::vector<MappingEntry> mappings;
    ASSERT_TRUE(client.Mappings(&mappings));
    ASSERT_EQ(mappings.size(), 1u);
    const MappingEntry& m = mappings[0];
    EXPECT_EQ(m.file.rfind(server.SharedMemoryFolder() + "/", 0), 0u) << m.file;
    const uint64_t at = m.address + m.size - 8; // the last bytes of the buffer
    auto* here = static_cast<uint8_t*>(client.MapServerAddress(at, 8));
    ASSERT_NE(here, nullptr);

    std::memcpy(here, "\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    std::string text;
    ASSERT_EQ(client.Peek(at, 8, &text), kStatusSuccess) << text;
    EXPECT_EQ(text, "1122334455667788");

    ASSERT_EQ(client.Poke(at, "a0b1c2d3"), kStatusSuccess);
    EXPECT_EQ(std::memcmp(here, "\xa0\xb1\xc2\xd3\x55", 5), 0);

    // Outside the mapping: refused on both sides.
    EXPECT_EQ(client.Peek(at, 9, &text), kStatusInvalidParameter);
    EXPECT_EQ(client.Poke(at + 6, "000000"), kStatusInvalidParameter);
    EXPECT_EQ(client.MapServerAddress(at, 9), nullptr);

    EXPECT_EQ(client.Close(handle), kStatusSuccess);
    client.Disconnect();
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

} // namespace
