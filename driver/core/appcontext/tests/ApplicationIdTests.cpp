// Application ids: handed out from 32 to 255 and round again, never twice at once.
#include "device/tests/support/CoreDeviceFixture.h"

namespace {

constexpr uint32_t kIdsInRound = kLastAppId - kFirstAppId + 1; // 224

TEST_F(CoreDeviceTest, IdsCountFrom32AndTheOpenAfterAFullRoundGets32Again) {
    ASSERT_TRUE(StartDevice());
    for (uint32_t i = 0; i < kIdsInRound; ++i) {
        auto handle = OpenApplication(host);
        ASSERT_EQ(AppId(*handle), kFirstAppId + i);
    }
    auto wrapped = OpenApplication(host);
    EXPECT_EQ(AppId(*wrapped), kFirstAppId);
}

TEST_F(CoreDeviceTest, AWrappedIdStillHeldByAnOpenApplicationIsSkipped) {
    ASSERT_TRUE(StartDevice());
    auto holder = OpenApplication(host);
    ASSERT_EQ(AppId(*holder), kFirstAppId);
    for (uint32_t i = 1; i < kIdsInRound; ++i) {
        auto handle = OpenApplication(other);
        ASSERT_EQ(AppId(*handle), kFirstAppId + i);
    }
    auto next = OpenApplication(other);
    EXPECT_EQ(AppId(*next), kFirstAppId + 1);

    // Callbacks for the holder's id still reach the holder only.
    auto callback = OpenCallback(host);
    SendStartSignal(*callback, kFirstAppId);
    auto parked = SendCallback(*callback, kFirstAppId);
    EXPECT_FALSE(parked->Done());
}

TEST_F(CoreDeviceTest, WithEveryIdHeldAnOpenGetsNoContextButStillSucceeds) {
    ASSERT_TRUE(StartDevice());
    std::vector<std::unique_ptr<simm::Handle>> holders;
    for (uint32_t i = 0; i < kIdsInRound; ++i)
        holders.push_back(OpenApplication(host));
    auto extra = OpenApplication(other);
    ASSERT_TRUE(extra);
    simm::IoResult result = extra->DeviceIoControl(KX_IOCTL_GET_APP_CONTEXT, {}, 4);
    EXPECT_EQ(result.status, STATUS_INVALID_PARAMETER);
    holders.erase(holders.begin() + 5);
    auto late = OpenApplication(other);
    EXPECT_EQ(AppId(*late), kFirstAppId + 5);
}

} // namespace
