// IM_USB_CONTROL_PACKET from an application: replies, short buffers, host-to-device data.
#include <cstring>

#include <kx/KxProtocol.h>

#include "streaming/tests/support/StreamingFixture.h"

namespace {

constexpr uint32_t kHeaderBytes = sizeof(MessageHeader);
constexpr uint32_t kDataOffset = kHeaderBytes + sizeof(UsbSetupPacket);

std::vector<uint8_t> ControlMessage(const UsbSetupPacket& setup, size_t size,
                                    const std::vector<uint8_t>& data = {}) {
    std::vector<uint8_t> m(size, 0);
    const MessageHeader header{static_cast<uint32_t>(size), IM_USB_CONTROL_PACKET, 0};
    std::memcpy(m.data(), &header, std::min(size, sizeof header));
    if (size >= kDataOffset)
        std::memcpy(m.data() + kHeaderBytes, &setup, sizeof setup);
    for (size_t i = 0; i < data.size() && kDataOffset + i < size; ++i)
        m[kDataOffset + i] = data[i];
    return m;
}

class UsbControlPacket : public StreamingTest {
  protected:
    simm::IoResult Send(const std::vector<uint8_t>& message, size_t outputLength) {
        if (!handle)
            handle = device->Open(process, KxGuidAs<GUID>(DeviceInterfaceGuid),
                                  ConduixDeviceReferenceString);
        return handle->DeviceIoControl(KX_IOCTL_MESSAGE, message, outputLength);
    }
    void TearDown() override {
        handle.reset();
        StreamingTest::TearDown();
    }
    ksim::SimProcess process{"application"};
    std::unique_ptr<simm::Handle> handle;
};

TEST_F(UsbControlPacket, DeviceToHostRepliesWithTheHeaderAndTheBytesRead) {
    ASSERT_TRUE(Start(simm::DeviceGroup::G964E));
    const UsbSetupPacket setup{0x80, 6, 0x0100, 0, 18};
    // Input and output are one buffer: the data stage overwrites where the setup was.
    simm::IoResult r = Send(ControlMessage(setup, kDataOffset), kHeaderBytes + 18);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(r.information, kHeaderBytes + 18u);
    MessageHeader header;
    std::memcpy(&header, r.output.data(), sizeof header);
    EXPECT_EQ(header.size, kHeaderBytes + 18u);
    EXPECT_EQ(header.id, IM_USB_CONTROL_PACKET);
    USB_DEVICE_DESCRIPTOR d;
    std::memcpy(&d, r.output.data() + kHeaderBytes, sizeof d);
    EXPECT_EQ(d.idProduct, 0x964E);
    EXPECT_EQ(d.bLength, 18);
}

TEST_F(UsbControlPacket, ShortBuffersFailAndSendNothing) {
    ASSERT_TRUE(Start(simm::DeviceGroup::G964E));
    const UsbSetupPacket in{0x80, 6, 0x0100, 0, 18};
    const UsbSetupPacket out{0x21, 1, 0x0100, 0x1000, 4};
    struct Case {
        const char* name;
        std::vector<uint8_t> message;
        size_t output;
    } cases[] = {
        {"reply room short of the data", ControlMessage(in, kDataOffset), kHeaderBytes + 17},
        {"input without the whole setup packet", ControlMessage(in, kDataOffset - 1), 64},
        {"data stage short of wLength", ControlMessage(out, kDataOffset + 3, {0x80, 0xBB, 0}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simm::IoResult r = Send(c.message, c.output);
        EXPECT_EQ(r.status, STATUS_INVALID_DEVICE_REQUEST);
        EXPECT_EQ(r.information, 0u);
    }
    EXPECT_TRUE(Usb().ControlLog().empty());
}

TEST_F(UsbControlPacket, HostToDeviceSendsTheDataStage) {
    ASSERT_TRUE(Start(simm::DeviceGroup::G964E));
    const UsbSetupPacket setup{0x21, 1, 0x0100, 0x1000, 4};
    const uint32_t rate = 96000;
    std::vector<uint8_t> data(4);
    std::memcpy(data.data(), &rate, 4);
    simm::IoResult r = Send(ControlMessage(setup, kDataOffset + 4, data), 0);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(Usb().ClockRate(), 96000u);
    // A rate the clock does not have is stalled, and the failure reaches the application.
    const uint32_t odd = 12345;
    std::memcpy(data.data(), &odd, 4);
    r = Send(ControlMessage(setup, kDataOffset + 4, data), 0);
    EXPECT_FALSE(NT_SUCCESS(r.status));
    EXPECT_EQ(Usb().ClockRate(), 96000u);
}

} // namespace
