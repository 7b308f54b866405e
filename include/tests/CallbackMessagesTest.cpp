/*
 * Pins the bytes of the callback messages that the Make functions build, and which codes count as
 * reset requests. The first test copies a whole message into raw bytes, so a change in field
 * order, width or padding shows up; the other tests compare returned values.
 */
#include <kx/KxCallbackMessages.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(AsioCallbackMessageTest, HasItsSizeIdCodeAndZeroTail) {
    for (AsioCallbackCode code :
         {AsioCallbackCode::Heartbeat, AsioCallbackCode::DriverResetRequest,
          AsioCallbackCode::LatenciesChanged, AsioCallbackCode::FormatChanged}) {
        const AsioCallbackMessage m = MakeAsioCallbackMessage(code);
        uint8_t bytes[sizeof(m)];
        std::memcpy(bytes, &m, sizeof(m));
        // Little-endian words: size 48, id 3, flags 0, then the code at offset 12.
        const uint8_t head[16] = {48, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(code),
                                  0,  0, 0};
        EXPECT_EQ(std::memcmp(bytes, head, sizeof(head)), 0);
        for (size_t i = 16; i < 48; ++i) {
            EXPECT_EQ(bytes[i], 0) << "byte " << i;
        }
    }
}

TEST(AsioCallbackMessageTest, ResetRequestsAreOneToFour) {
    // Indexed by code: 0 and 5 to 7 lie just outside the range.
    const bool expected[] = {false, true, true, true, true, false, false, false};
    for (uint32_t code = 0; code < 8; ++code) {
        EXPECT_EQ(IsAsioResetRequest(code), expected[code]) << code;
    }
    // The largest code must not wrap into the range.
    EXPECT_FALSE(IsAsioResetRequest(0xFFFFFFFF));
}

TEST(TerminateMessageTest, CarriesItsFlags) {
    const TerminateMessage goingAway = MakeTerminateMessage(kTerminateFlagDeviceGoingAway);
    EXPECT_EQ(uint32_t{goingAway.header.size}, 12u);
    EXPECT_EQ(uint32_t{goingAway.header.id}, 1u);
    EXPECT_EQ(uint32_t{goingAway.header.flags}, 1u);
    EXPECT_EQ(uint32_t{MakeTerminateMessage(0).header.flags}, 0u);
}

} // namespace
