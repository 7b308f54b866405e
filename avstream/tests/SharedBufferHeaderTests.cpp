// The buffer headers the driver writes into the device driver's AvStreamBuffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/AudioDevice.h"

namespace {

struct HeaderFixture : ::testing::Test {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kAvStreamBufferSize, 0xEE);
    KxAvstreamAudioDevice device{};
    void SetUp() override {
        device.sharedBuffer = reinterpret_cast<ULONG_PTR>(buffer.data());
        device.sharedBufferSize = kAvStreamBufferSize;
        // What the device driver's zeroed buffer holds around the headers.
        std::memset(buffer.data(), 0, 64);
        std::memset(buffer.data() + kAvStreamBufferSize / 2, 0, 64);
    }
    const AvStreamBufferHeader& Capture() const {
        return *reinterpret_cast<const AvStreamBufferHeader*>(buffer.data());
    }
    const AvStreamBufferHeader& Render() const {
        return *reinterpret_cast<const AvStreamBufferHeader*>(buffer.data() + kAvStreamBufferSize / 2);
    }
};

TEST_F(HeaderFixture, TwentyInTwoOutWritesBothHalves) {
    device.productId = 0xA359;
    ASSERT_EQ(InitSharedBufferHeaders(&device), STATUS_SUCCESS);
    const AvStreamBufferHeader& c = Capture();
    EXPECT_EQ(c.version, 1u);
    EXPECT_EQ(c.magic, 0xAA123455u);
    EXPECT_EQ(c.acknowledgement, 0u);
    EXPECT_EQ(c.captureChannels, 20u);
    EXPECT_EQ(c.channels, 20u);
    EXPECT_EQ(c.ringRecordOffset, 60u);
    EXPECT_EQ(c.reservedOffset, 300u);
    EXPECT_EQ(c.kernelRecordOffset, 300u + 0x4000);
    EXPECT_EQ(c.ringOffset, 33068u);
    EXPECT_EQ(c.ringCapacity, 0xA00000u);
    const AvStreamBufferHeader& r = Render();
    EXPECT_EQ(r.captureChannels, 20u);
    EXPECT_EQ(r.channels, 2u);
    EXPECT_EQ(r.reservedOffset, 84u);
    EXPECT_EQ(r.ringOffset, 32852u);
    EXPECT_EQ(r.acknowledgement, 0u);
    EXPECT_EQ(r.renderState, 0u);
    EXPECT_EQ(device.captureHeader, &c);
    EXPECT_EQ(device.renderHeader, &r);
    // Nothing past the headers is touched.
    EXPECT_EQ(buffer[64], 0xEE);
    EXPECT_EQ(buffer[kAvStreamBufferSize / 2 + 64], 0xEE);
}

struct RefusalCase {
    ULONG productId;
    bool address;
    ULONG size;
    NTSTATUS status;
};

class HeaderRefusal : public HeaderFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HeaderRefusal, WritesNothing) {
    const RefusalCase& c = GetParam();
    device.productId = c.productId;
    if (!c.address)
        device.sharedBuffer = 0;
    device.sharedBufferSize = c.size;
    std::vector<uint8_t> before(buffer.begin(), buffer.begin() + 64);
    EXPECT_EQ(InitSharedBufferHeaders(&device), c.status);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), buffer.begin()));
    EXPECT_EQ(device.captureHeader, nullptr);
    EXPECT_EQ(device.renderHeader, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderRefusal,
                         ::testing::Values(RefusalCase{0xA367, true, kAvStreamBufferSize, STATUS_UNSUCCESSFUL},
                                           RefusalCase{0, true, kAvStreamBufferSize, STATUS_UNSUCCESSFUL},
                                           RefusalCase{0x9541, true, kAvStreamBufferSize, STATUS_UNSUCCESSFUL},
                                           RefusalCase{0xA359, false, kAvStreamBufferSize,
                                                       STATUS_INVALID_DEVICE_REQUEST},
                                           RefusalCase{0xA359, true, 0x1000, STATUS_INVALID_DEVICE_REQUEST}));

} // namespace
