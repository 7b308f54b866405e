// Serialised control transfers with their retries, and the end of a running transfer when
// the device goes away.
#include "ksim/Threads.h"
#include "streaming/tests/support/StreamingFixture.h"

namespace {

using ControlTransfers = StreamingTest;

UsbSetupPacket DeviceDescriptorRequest() {
    return UsbSetupPacket{0x80, 6, 0x0100, 0, sizeof(USB_DEVICE_DESCRIPTOR)};
}

TEST_F(ControlTransfers, ASecondTransferFailsAtOnceAndLeavesTheFirstAlone) {
    ASSERT_TRUE(Start(simm::DeviceGroup::A361));
    Usb().TimeOutNextControls(2);
    NTSTATUS first = STATUS_PENDING;
    USB_DEVICE_DESCRIPTOR descriptor{};
    ksim::SimWorker worker([&] {
        UsbSetupPacket setup = DeviceDescriptorRequest();
        first = Model()->SendControlTransfer(&setup, &descriptor);
    });
    RunMs(100); // the first is waiting out its first time-out
    UsbSetupPacket setup = DeviceDescriptorRequest();
    USB_DEVICE_DESCRIPTOR other{};
    EXPECT_EQ(Model()->SendControlTransfer(&setup, &other), STATUS_UNSUCCESSFUL);
    worker.Join();
    EXPECT_EQ(first, STATUS_SUCCESS);
    EXPECT_EQ(descriptor.idProduct, 0xA361);
    EXPECT_EQ(Usb().ControlLog().size(), 3u);
}

TEST_F(ControlTransfers, AnEmptyAnswerIsAskedAgainEveryMillisecond) {
    ASSERT_TRUE(Start(simm::DeviceGroup::G964E));
    Usb().AnswerZeroBytes(5);
    const int64_t start = ksim::SimClock::NowMs();
    UsbSetupPacket setup = DeviceDescriptorRequest();
    USB_DEVICE_DESCRIPTOR descriptor{};
    EXPECT_EQ(Model()->SendControlTransfer(&setup, &descriptor), STATUS_SUCCESS);
    EXPECT_EQ(setup.wLength, sizeof(USB_DEVICE_DESCRIPTOR)); // the bytes moved
    EXPECT_EQ(Usb().ControlLog().size(), 6u);
    EXPECT_EQ(ksim::SimClock::NowMs() - start, 5);
}

TEST_F(ControlTransfers, TenTimeOutsEndWithIoTimeoutAfterFiveSeconds) {
    ASSERT_TRUE(Start(simm::DeviceGroup::G9646));
    Usb().TimeOutNextControls(1000);
    const int64_t start = ksim::SimClock::NowMs();
    UsbSetupPacket setup = DeviceDescriptorRequest();
    USB_DEVICE_DESCRIPTOR descriptor{};
    EXPECT_EQ(Model()->SendControlTransfer(&setup, &descriptor), STATUS_IO_TIMEOUT);
    EXPECT_EQ(Usb().ControlLog().size(), 10u);
    const int64_t elapsed = ksim::SimClock::NowMs() - start;
    EXPECT_GE(elapsed, 5000);
    EXPECT_LE(elapsed, 5010);
    // The next transfer is served as usual.
    Usb().TimeOutNextControls(0);
    setup = DeviceDescriptorRequest();
    EXPECT_EQ(Model()->SendControlTransfer(&setup, &descriptor), STATUS_SUCCESS);
}

TEST_F(ControlTransfers, AStallEndsTheTransferWithoutRetries) {
    ASSERT_TRUE(Start(simm::DeviceGroup::A361));
    // This group answers no sampling-frequency request at all.
    UsbSetupPacket setup{0xA1, 1, 0x0100, 0x1000, 4};
    ULONG rate = 0;
    EXPECT_FALSE(NT_SUCCESS(Model()->SendControlTransfer(&setup, &rate)));
    EXPECT_EQ(Usb().ControlLog().size(), 1u);
}

TEST_F(ControlTransfers, MissingArgumentsAreRefused) {
    ASSERT_TRUE(Start(simm::DeviceGroup::A361));
    UsbSetupPacket setup = DeviceDescriptorRequest();
    EXPECT_EQ(Model()->SendControlTransfer(&setup, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Model()->SendControlTransfer(nullptr, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(Usb().ControlLog().empty());
}

TEST_F(ControlTransfers, RemovalEndsARunningTransferHoweverLongItsRetries) {
    ASSERT_TRUE(Start(simm::DeviceGroup::A368));
    Usb().TimeOutNextControls(1000);
    NTSTATUS status = STATUS_PENDING;
    USB_DEVICE_DESCRIPTOR descriptor{};
    StreamTestModel* model = Model();
    ksim::SimWorker worker([&] {
        UsbSetupPacket setup = DeviceDescriptorRequest();
        status = model->SendControlTransfer(&setup, &descriptor);
    });
    RunMs(700);
    const int64_t start = ksim::SimClock::NowMs();
    Remove(false); // the model is destroyed only after the transfer has ended
    worker.Join();
    EXPECT_FALSE(NT_SUCCESS(status));
    EXPECT_LT(ksim::SimClock::NowMs() - start, 3500); // not the remaining retries
    machine->UnloadDriver();
}

} // namespace
