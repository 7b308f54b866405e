// The continuous reader follows its pipe's I/O target; bulk writes reach the device.
#include "streaming/tests/support/StreamingFixture.h"

namespace {

using BulkPipes = StreamingTest;

constexpr UCHAR kMidiInterface = 4; // of the 9646 group
constexpr UCHAR kMidiIn = 0x83, kMidiOut = 0x03;

TEST_F(BulkPipes, TheReaderDeliversWhileItsTargetRuns) {
    ASSERT_TRUE(Start(simm::DeviceGroup::G9646));
    StreamTestModel* model = Model();
    ASSERT_EQ(model->StartBulkReader(kMidiInterface), STATUS_SUCCESS);
    Usb().QueueBulkIn(kMidiIn, {0x09, 0x90, 0x40, 0x7F});
    RunMs(3);
    EXPECT_EQ(model->BulkBytes(), (std::vector<uint8_t>{0x09, 0x90, 0x40, 0x7F}));
    WDFIOTARGET target = WdfUsbTargetPipeGetIoTarget(model->BulkInPipe());
    WdfIoTargetStop(target, WdfIoTargetCancelSentIo);
    Usb().QueueBulkIn(kMidiIn, {0x08, 0x80, 0x40, 0x00});
    RunMs(5);
    EXPECT_EQ(model->BulkBytes().size(), 4u); // held while stopped
    ASSERT_EQ(WdfIoTargetStart(target), STATUS_SUCCESS);
    RunMs(3);
    EXPECT_EQ(model->BulkBytes().size(), 8u);
}

TEST_F(BulkPipes, ASynchronousWriteReachesTheDevice) {
    ASSERT_TRUE(Start(simm::DeviceGroup::G9646));
    StreamTestModel* model = Model();
    ASSERT_EQ(model->StartBulkReader(kMidiInterface), STATUS_SUCCESS);
    const uint8_t event[] = {0x0B, 0xB0, 0x07, 0x64};
    ULONG written = 0;
    EXPECT_EQ(model->WriteBulk(event, sizeof event, &written), STATUS_SUCCESS);
    EXPECT_EQ(written, sizeof event);
    EXPECT_EQ(Usb().BulkOutData(kMidiOut), (std::vector<uint8_t>(event, event + 4)));
}

} // namespace
