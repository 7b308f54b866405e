// A read on a bulk IN pipe is a whole number of the endpoint's maximum-size packets, unless
// the driver turned the framework's check off. A driver's own bulk URB takes any length: a
// short answer completes it, a packet running past the buffer's end is babble.
#include <algorithm>
#include <cstring>

#include "ksim/Verifier.h"
#include "streaming/tests/support/StreamingFixture.h"

namespace {

constexpr UCHAR kMidiInterface = 4; // of the 9646 group
constexpr ULONG kPacket = 512;      // its bulk IN endpoint at high speed
constexpr UCHAR kMidiIn = 0x83;

VOID IgnoreRead(WDFUSBPIPE, WDFMEMORY, size_t, WDFCONTEXT) {}

WDFUSBPIPE BulkInPipe(WDFUSBDEVICE usbDevice, ULONG* packet) {
    for (UCHAR index = 0; index < WdfUsbTargetDeviceGetNumInterfaces(usbDevice); ++index) {
        WDFUSBINTERFACE usbInterface = WdfUsbTargetDeviceGetInterface(usbDevice, index);
        if (WdfUsbInterfaceGetInterfaceNumber(usbInterface) != kMidiInterface)
            continue;
        for (UCHAR p = 0; p < WdfUsbInterfaceGetNumConfiguredPipes(usbInterface); ++p) {
            WDF_USB_PIPE_INFORMATION info;
            WDF_USB_PIPE_INFORMATION_INIT(&info);
            WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(usbInterface, p, &info);
            if (info.PipeType == WdfUsbPipeTypeBulk && WdfUsbTargetPipeIsInEndpoint(pipe)) {
                *packet = info.MaximumPacketSize;
                return pipe;
            }
        }
    }
    return nullptr;
}

struct LengthCase {
    const char* name;
    size_t length;
    bool checkOff; // WdfUsbTargetPipeSetNoMaximumPacketSizeCheck first
    NTSTATUS reader;
};

class BulkInReadLength : public StreamingTest, public testing::WithParamInterface<LengthCase> {
protected:
    WDFUSBPIPE Pipe() {
        if (!Start(simm::DeviceGroup::G9646))
            return nullptr;
        ULONG packet = 0;
        WDFUSBPIPE pipe = BulkInPipe(Model()->UsbDevice(), &packet);
        EXPECT_EQ(packet, kPacket);
        if (pipe && GetParam().checkOff)
            WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
        return pipe;
    }
};

TEST_P(BulkInReadLength, ContinuousReaderAcceptsWholePacketsOnly) {
    WDFUSBPIPE pipe = Pipe();
    ASSERT_NE(pipe, nullptr);
    WDF_USB_CONTINUOUS_READER_CONFIG config;
    WDF_USB_CONTINUOUS_READER_CONFIG_INIT(&config, IgnoreRead, nullptr, GetParam().length);
    EXPECT_EQ(WdfUsbTargetPipeConfigContinuousReader(pipe, &config), GetParam().reader);
}

TEST_P(BulkInReadLength, SynchronousReadOfPartPacketFailsBeforeAnyTransfer) {
    if (GetParam().reader == STATUS_SUCCESS)
        GTEST_SKIP() << "a whole-packet read waits for data";
    WDFUSBPIPE pipe = Pipe();
    ASSERT_NE(pipe, nullptr);
    std::vector<uint8_t> buffer(GetParam().length);
    WDF_MEMORY_DESCRIPTOR memory;
    WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&memory, buffer.data(), static_cast<ULONG>(buffer.size()));
    ULONG read = 1;
    EXPECT_EQ(WdfUsbTargetPipeReadSynchronously(pipe, WDF_NO_HANDLE, WDF_NO_SEND_OPTIONS, &memory,
                                                &read),
              STATUS_INVALID_BUFFER_SIZE);
    EXPECT_EQ(read, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, BulkInReadLength,
    testing::Values(LengthCase{"OnePacket", kPacket, false, STATUS_SUCCESS},
                    LengthCase{"TwoPackets", 2 * kPacket, false, STATUS_SUCCESS},
                    LengthCase{"PartPacket", 64, false, STATUS_INVALID_BUFFER_SIZE},
                    LengthCase{"PacketAndAByte", kPacket + 1, false, STATUS_INVALID_BUFFER_SIZE},
                    LengthCase{"PartPacketCheckOff", 64, true, STATUS_SUCCESS}),
    [](const testing::TestParamInfo<LengthCase>& info) { return info.param.name; });

struct UrbCase {
    const char* name;
    ULONG length;  // TransferBufferLength
    size_t queued; // bytes the device holds for the endpoint
    bool shortOk;  // USBD_SHORT_TRANSFER_OK
    NTSTATUS status;
    USBD_STATUS usbd;
    ULONG received; // TransferBufferLength on completion
};

struct UrbResult {
    bool done = false;
    NTSTATUS status = STATUS_PENDING;
    USBD_STATUS usbd = USBD_STATUS_PENDING;
};

VOID UrbDone(WDFREQUEST request, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params,
             WDFCONTEXT context) {
    auto* result = static_cast<UrbResult*>(context);
    result->status = WdfRequestGetStatus(request);
    result->usbd = params->Parameters.Usb.Completion->UsbdStatus;
    result->done = true;
}

// A driver's own bulk IN URB, sent and left to the bus for a few frames.
class BulkUrb : public StreamingTest {
  protected:
    void TearDown() override {
        if (request)
            WdfObjectDelete(request);
        if (urbMemory)
            WdfObjectDelete(urbMemory);
        StreamingTest::TearDown();
    }

    void SendAndRun(WDFUSBPIPE pipe, ULONG length, ULONG flags,
                    USHORT headerLength = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER)) {
        data.assign(length, 0);
        PVOID bytes = nullptr;
        ASSERT_EQ(WdfMemoryCreate(WDF_NO_OBJECT_ATTRIBUTES, NonPagedPoolNx,
                                  KPLAT_POOL_TAG('T', 'e', 's', 't'), sizeof(URB), &urbMemory,
                                  &bytes),
                  STATUS_SUCCESS);
        urb = static_cast<PURB>(bytes);
        std::memset(urb, 0, sizeof(URB));
        _URB_BULK_OR_INTERRUPT_TRANSFER& u = urb->UrbBulkOrInterruptTransfer;
        u.Hdr.Length = headerLength;
        u.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
        u.PipeHandle = WdfUsbTargetPipeWdmGetPipeHandle(pipe);
        u.TransferFlags = USBD_TRANSFER_DIRECTION_IN | flags;
        u.TransferBuffer = data.data();
        u.TransferBufferLength = length;
        ASSERT_EQ(WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, nullptr, &request), STATUS_SUCCESS);
        ASSERT_EQ(WdfUsbTargetPipeFormatRequestForUrb(pipe, request, urbMemory, nullptr),
                  STATUS_SUCCESS);
        WdfRequestSetCompletionRoutine(request, UrbDone, &result);
        ASSERT_TRUE(
            WdfRequestSend(request, WdfUsbTargetPipeGetIoTarget(pipe), WDF_NO_SEND_OPTIONS));
        RunMs(3);
    }

    WDFUSBPIPE StartedPipe() {
        if (!Start(simm::DeviceGroup::G9646))
            return nullptr;
        ULONG packet = 0;
        WDFUSBPIPE pipe = BulkInPipe(Model()->UsbDevice(), &packet);
        EXPECT_EQ(packet, kPacket);
        return pipe;
    }

    WDFMEMORY urbMemory = nullptr;
    WDFREQUEST request = nullptr;
    PURB urb = nullptr;
    std::vector<uint8_t> data;
    UrbResult result;
};

class BulkInUrbLength : public BulkUrb, public testing::WithParamInterface<UrbCase> {};

TEST_P(BulkInUrbLength, CompletesAsTheBusAnswers) {
    const UrbCase& c = GetParam();
    WDFUSBPIPE pipe = StartedPipe();
    ASSERT_NE(pipe, nullptr);
    std::vector<uint8_t> queued(c.queued);
    for (size_t i = 0; i < queued.size(); ++i)
        queued[i] = static_cast<uint8_t>(i * 7 + 1);
    Usb().QueueBulkIn(kMidiIn, queued);
    ksim::SimVerifierCapture capture; // a length off the packets breaks no rule
    SendAndRun(pipe, c.length, c.shortOk ? USBD_SHORT_TRANSFER_OK : 0);
    ASSERT_TRUE(result.done);
    EXPECT_EQ(capture.Violations().size(), 0u);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.usbd, c.usbd);
    const _URB_BULK_OR_INTERRUPT_TRANSFER& u = urb->UrbBulkOrInterruptTransfer;
    EXPECT_EQ(u.Hdr.Status, c.usbd);
    ASSERT_EQ(u.TransferBufferLength, c.received);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + c.received, queued.begin()));
}

// Packets of 512 bytes; the device answers with all it holds, packet by packet.
INSTANTIATE_TEST_SUITE_P(
    Lengths, BulkInUrbLength,
    testing::Values(
        UrbCase{"OnePacketFilled", kPacket, kPacket, true, STATUS_SUCCESS, USBD_STATUS_SUCCESS,
                kPacket},
        UrbCase{"OnePacketMoreWaiting", kPacket, kPacket + 100, true, STATUS_SUCCESS,
                USBD_STATUS_SUCCESS, kPacket},
        UrbCase{"PartPacketShortAnswer", 64, 40, true, STATUS_SUCCESS, USBD_STATUS_SUCCESS, 40},
        UrbCase{"PartPacketShortAnswerWithoutFlag", 64, 40, false, STATUS_SUCCESS,
                USBD_STATUS_SUCCESS, 40},
        UrbCase{"PartPacketExactAnswer", 64, 64, true, STATUS_SUCCESS, USBD_STATUS_SUCCESS, 64},
        UrbCase{"PartPacketBabble", 64, 100, true, STATUS_UNSUCCESSFUL, USBD_STATUS_BABBLE_DETECTED,
                64},
        UrbCase{"PacketAndAByteFilled", kPacket + 1, kPacket + 1, true, STATUS_SUCCESS,
                USBD_STATUS_SUCCESS, kPacket + 1},
        UrbCase{"PacketAndAByteBabble", kPacket + 1, kPacket + 2, true, STATUS_UNSUCCESSFUL,
                USBD_STATUS_BABBLE_DETECTED, kPacket + 1}),
    [](const testing::TestParamInfo<UrbCase>& info) { return info.param.name; });

TEST_F(BulkUrb, AWholePacketBufferLeavesTheRestForTheNextUrb) {
    WDFUSBPIPE pipe = StartedPipe();
    ASSERT_NE(pipe, nullptr);
    Usb().QueueBulkIn(kMidiIn, std::vector<uint8_t>(kPacket + 100, 0x33));
    SendAndRun(pipe, kPacket, USBD_SHORT_TRANSFER_OK);
    ASSERT_TRUE(result.done);
    EXPECT_EQ(urb->UrbBulkOrInterruptTransfer.TransferBufferLength, kPacket);
    WdfObjectDelete(request);
    WdfObjectDelete(urbMemory);
    request = nullptr;
    urbMemory = nullptr;
    result = UrbResult{};
    SendAndRun(pipe, kPacket, USBD_SHORT_TRANSFER_OK);
    ASSERT_TRUE(result.done);
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(urb->UrbBulkOrInterruptTransfer.TransferBufferLength, 100u);
}

TEST_F(BulkUrb, AHeaderLengthOtherThanTheUrbsIsReported) {
    WDFUSBPIPE pipe = StartedPipe();
    ASSERT_NE(pipe, nullptr);
    Usb().QueueBulkIn(kMidiIn, std::vector<uint8_t>(8, 0x5A));
    ksim::SimVerifierCapture capture({ksim::SimCheck::UsbBadTransfer});
    SendAndRun(pipe, kPacket, USBD_SHORT_TRANSFER_OK, sizeof(_URB_HEADER));
    ASSERT_TRUE(result.done);
    EXPECT_EQ(capture.Count(ksim::SimCheck::UsbBadTransfer), 1u);
    EXPECT_EQ(result.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(urb->UrbBulkOrInterruptTransfer.Hdr.Status, USBD_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(data, std::vector<uint8_t>(kPacket, 0)); // nothing moved
}

} // namespace
