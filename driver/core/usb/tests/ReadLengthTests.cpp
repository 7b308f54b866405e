// A read on a bulk IN pipe is a whole number of the endpoint's maximum-size packets, unless
// the driver turned the framework's check off.
#include "streaming/tests/support/StreamingFixture.h"

namespace {

constexpr UCHAR kMidiInterface = 4; // of the 9646 group
constexpr ULONG kPacket = 512;      // its bulk IN endpoint at high speed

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

} // namespace
