// IM_SIMULATE_CALLBACK: an application's message to its own callback thread.
#include "device/tests/support/CoreDeviceFixture.h"

namespace {

std::vector<uint8_t> SimulateRequest(uint32_t embeddedSize, uint32_t requestSize) {
    std::vector<uint8_t> message = MakeMessage(IM_SIMULATE_CALLBACK, requestSize);
    if (requestSize >= 24) {
        const MessageHeader embedded{embeddedSize, IM_CALLBACK_TERMINATE, 0};
        std::memcpy(message.data() + 12, &embedded, sizeof(embedded));
    } else if (requestSize >= 16) {
        std::memcpy(message.data() + 12, &embeddedSize, sizeof(embeddedSize));
    }
    return message;
}

struct SimulateCase {
    const char* name;
    uint32_t embeddedSize;
    uint32_t requestSize;
    size_t parkedOutput;
    NTSTATUS status;       // of the simulate message
    NTSTATUS parkedStatus; // of the parked request; STATUS_PENDING: still parked
    ULONG_PTR parkedInformation;
};

std::ostream& operator<<(std::ostream& os, const SimulateCase& c) {
    return os << c.name;
}

const SimulateCase kSimulateCases[] = {
    {"BareTerminateDelivered", 12, 24, 48, STATUS_SUCCESS, STATUS_SUCCESS, 12},
    {"LongerMessageDelivered", 20, 32, 48, STATUS_SUCCESS, STATUS_SUCCESS, 20},
    {"EmbeddedFillsTheParkedBuffer", 48, 60, 48, STATUS_SUCCESS, STATUS_SUCCESS, 48},
    {"EmbeddedUnderAHeader", 11, 24, 48, STATUS_INVALID_DEVICE_REQUEST, STATUS_PENDING, 0},
    {"EmbeddedSizeZero", 0, 24, 48, STATUS_INVALID_DEVICE_REQUEST, STATUS_PENDING, 0},
    {"EmbeddedOverTheRequest", 13, 24, 48, STATUS_INVALID_DEVICE_REQUEST, STATUS_PENDING, 0},
    {"EmbeddedHuge", 0xFFFFFFF0u, 24, 48, STATUS_INVALID_DEVICE_REQUEST, STATUS_PENDING, 0},
    {"RequestWithoutEmbeddedHeader", 12, 16, 48, STATUS_INVALID_DEVICE_REQUEST, STATUS_PENDING, 0},
    {"ParkedBufferTooSmall", 20, 32, 16, STATUS_INVALID_DEVICE_REQUEST,
     STATUS_INVALID_DEVICE_REQUEST, 0},
};

class SimulateCallback : public CoreDeviceTest,
                         public ::testing::WithParamInterface<SimulateCase> {};

TEST_P(SimulateCallback, DeliversOrRefusesWithoutLosingTheParkedRequest) {
    const SimulateCase& c = GetParam();
    ASSERT_TRUE(StartDevice());
    auto application = OpenApplication(host);
    auto callback = OpenCallback(host);
    const uint32_t id = AppId(*application);
    SendStartSignal(*callback, id);
    auto parked = SendCallback(*callback, id, c.parkedOutput);

    simm::IoResult result = application->DeviceIoControl(
        KX_IOCTL_MESSAGE, SimulateRequest(c.embeddedSize, c.requestSize), 0);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.information, 0u);
    if (c.parkedStatus == STATUS_PENDING) {
        EXPECT_FALSE(parked->Done());
        return;
    }
    ASSERT_TRUE(parked->Done());
    EXPECT_EQ(parked->Result().status, c.parkedStatus);
    EXPECT_EQ(parked->Result().information, c.parkedInformation);
    if (c.parkedInformation >= 12) {
        EXPECT_EQ(ReadU32(parked->Result().output, 0), c.embeddedSize);
        EXPECT_EQ(ReadU32(parked->Result().output, 4), IM_CALLBACK_TERMINATE);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SimulateCallback, ::testing::ValuesIn(kSimulateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreDeviceTest, SimulateCallbackWithNothingParkedSucceedsAndDeliversNothing) {
    ASSERT_TRUE(StartDevice());
    auto application = OpenApplication(host);
    simm::IoResult result =
        application->DeviceIoControl(KX_IOCTL_MESSAGE, SimulateRequest(12, 24), 0);
    EXPECT_EQ(result.status, STATUS_SUCCESS);
}

TEST_F(CoreDeviceTest, SimulateCallbackNeedsAnApplicationHandle) {
    ASSERT_TRUE(StartDevice());
    auto callback = OpenCallback(host);
    simm::IoResult result = callback->DeviceIoControl(KX_IOCTL_MESSAGE, SimulateRequest(12, 24), 0);
    EXPECT_EQ(result.status, STATUS_INVALID_DEVICE_REQUEST);
}

} // namespace
