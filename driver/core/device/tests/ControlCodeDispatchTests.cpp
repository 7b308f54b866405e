// Which control codes each path serves, by power state and buffer sizes.
#include "device/tests/support/CoreDeviceFixture.h"

namespace {

// User requests go through an open application handle, Internal ones straight through the device.
// The same code can have a different answer on each.
enum class Path { User, Internal };
enum class Power { D0, LeftD0 };

// One row of the dispatch table. The name also becomes part of the generated test name, so it has
// to be unique and made of letters, digits or underscores.
struct CodeCase {
    const char* name;
    Path path;
    ULONG code;
    size_t inputLength;
    size_t outputLength;
    // The LeftD0 run expects this same status, because its request is answered only after the
    // device has resumed.
    NTSTATUS inD0;
    ULONG_PTR information; // in D0
};

// GoogleTest finds this operator by argument type and prints the row's name on failure instead of
// its raw bytes.
std::ostream& operator<<(std::ostream& os, const CodeCase& c) {
    return os << c.name;
}

// Marks the rows whose code is handed on to the model. It appears on Internal rows only. The same
// code sent on the user path, such as MIDI_RETRIEVE, is expected to get kRefused.
constexpr NTSTATUS kModel = TestModelDevice::kModelRequestStatus;
constexpr NTSTATUS kRefused = STATUS_INVALID_DEVICE_REQUEST;

// Several rows sit on both sides of a size limit. DEV_CAPS succeeds with 156 bytes of output,
// fails with 155, and still reports 156 when given 400. The USB descriptor succeeds with 18 bytes
// and is refused with 17. A new code needs a row for each path to pin down where it is served.
const CodeCase kCodeCases[] = {
    // An 11-byte message: the header check answers in D0, the power check outside it.
    {"ShortMessageUser", Path::User, KX_IOCTL_MESSAGE, 11, 16, STATUS_BUFFER_TOO_SMALL, 0},
    {"ShortMessageInternal", Path::Internal, KX_IOCTL_MESSAGE, 11, 16, STATUS_BUFFER_TOO_SMALL, 0},
    {"DevCapsFullRecord", Path::User, KX_IOCTL_DEV_CAPS, 0, 156, STATUS_SUCCESS, 156},
    {"DevCapsLargerOutput", Path::User, KX_IOCTL_DEV_CAPS, 0, 400, STATUS_SUCCESS, 156},
    {"DevCapsShortOutput", Path::User, KX_IOCTL_DEV_CAPS, 0, 155, STATUS_INVALID_PARAMETER, 0},
    {"DevCapsNoOutput", Path::User, KX_IOCTL_DEV_CAPS, 0, 0, STATUS_INVALID_PARAMETER, 0},
    {"AppContextShortOutput", Path::User, KX_IOCTL_GET_APP_CONTEXT, 0, 3, STATUS_INVALID_PARAMETER,
     0},
    {"UsbLibDescriptorUser", Path::User, KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR, 0, 18,
     STATUS_SUCCESS, 18},
    {"UsbLibDescriptorShortOutput", Path::User, KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR, 0, 17,
     kRefused, 0},
    // GET_STATUS goes to the device; the answer carries no data.
    {"UsbLibStatusUser", Path::User, KX_USBLIB_IOCTL_GET_DEVICE_STATUS, 0, 1, STATUS_SUCCESS, 0},
    {"UsbLibStatusNoOutput", Path::User, KX_USBLIB_IOCTL_GET_DEVICE_STATUS, 0, 0, kRefused, 0},
    {"CaptureThresholdUser", Path::User, KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD, 4, 0,
     kRefused, 0},
    {"NoOperationUser", Path::User, KX_INTERNAL_IOCTL_NO_OPERATION, 0, 0, kRefused, 0},
    {"MidiRetrieveUser", Path::User, KX_INTERNAL_IOCTL_MIDI_RETRIEVE, 8, 64, kRefused, 0},
    {"UnknownCodeUser", Path::User, 0x80002FFC, 16, 16, kRefused, 0},
    {"ZeroCodeUser", Path::User, 0, 0, 0, kRefused, 0},
    {"UsbLibDescriptorInternal", Path::Internal, KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR, 0, 18,
     kRefused, 0},
    {"DevCapsInternal", Path::Internal, KX_IOCTL_DEV_CAPS, 0, 156, kRefused, 0},
    {"CallbackInternal", Path::Internal, KX_IOCTL_CALLBACK, 4, 48, kRefused, 0},
    {"AppContextInternal", Path::Internal, KX_IOCTL_GET_APP_CONTEXT, 0, 4, kRefused, 0},
    {"NoOperationInternal", Path::Internal, KX_INTERNAL_IOCTL_NO_OPERATION, 7, 0, STATUS_SUCCESS,
     0},
    {"MidiActivateInternal", Path::Internal, KX_INTERNAL_IOCTL_MIDI_ACTIVATE, 8, 0, kModel, 0},
    {"MidiDeactivateInternal", Path::Internal, KX_INTERNAL_IOCTL_MIDI_DEACTIVATE, 8, 0, kModel, 0},
    {"CaptureThresholdInternal", Path::Internal, KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD,
     4, 0, kModel, 0},
    {"RenderPointerInternal", Path::Internal, KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER,
     4, 0, kModel, 0},
    {"RenderGetInternal", Path::Internal,
     KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS, 16, 16, kModel, 0},
    {"RenderSetInternal", Path::Internal,
     KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS, 16, 0, kModel, 0},
    {"CaptureGetInternal", Path::Internal,
     KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS, 16, 16, kModel, 0},
    {"CaptureSetInternal", Path::Internal,
     KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS, 16, 0, kModel, 0},
    {"MidiRenderInternal", Path::Internal, KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER, 9, 0,
     kModel, 0},
    {"MidiRetrieveInternal", Path::Internal, KX_INTERNAL_IOCTL_MIDI_RETRIEVE, 8, 64, kModel, 0},
    {"UnknownCodeInternal", Path::Internal, 0x80002FFC, 16, 16, kRefused, 0},
};

// Each row is paired with both power states, so it runs once in D0 and once across a sleep and
// resume.
class ControlCodeDispatch : public CoreDeviceTest,
                            public ::testing::WithParamInterface<std::tuple<CodeCase, Power>> {};

// The handle is opened while the device is still in D0, and only the request itself is sent after
// Sleep. Both variants then share the same final checks.
TEST_P(ControlCodeDispatch, AnswersByPathAndPowerState) {
    const auto& [c, power] = GetParam();
    ASSERT_TRUE(StartDevice());
    auto handle = OpenApplication(host);
    ASSERT_TRUE(handle);
    if (power == Power::LeftD0) {
        ASSERT_EQ(device->Sleep(), STATUS_SUCCESS);
    }

    // The contents are all zero, so a row varies only the code and the buffer lengths.
    std::vector<uint8_t> input(c.inputLength, 0);
    // Sent asynchronously on both paths because the LeftD0 request cannot finish before Resume,
    // which this same thread calls further down. A blocking call would never get there.
    auto pending = c.path == Path::User
                       ? handle->DeviceIoControlAsync(c.code, input, c.outputLength)
                       : device->InternalDeviceControlAsync(c.code, input, c.outputLength);
    if (power == Power::LeftD0) {
        // The power-managed default queue holds it until the device is back in D0.
        ksim::SimClock::AdvanceMs(1000);
        EXPECT_FALSE(pending->Done());
        ASSERT_EQ(device->Resume(), STATUS_SUCCESS);
    }
    // The wait is bounded, so a request that is never completed fails the test instead of hanging
    // it.
    ASSERT_TRUE(pending->Wait(5 * ksim::kSimTicksPerSecond));
    simm::IoResult result = pending->Result();
    EXPECT_EQ(result.status, c.inD0);
    EXPECT_EQ(result.information, c.information);
}

INSTANTIATE_TEST_SUITE_P(Codes, ControlCodeDispatch,
                         ::testing::Combine(::testing::ValuesIn(kCodeCases),
                                            ::testing::Values(Power::D0, Power::LeftD0)),
                         [](const auto& info) {
                             // The suffix keeps the two runs of a row apart, for example
                             // DevCapsFullRecord_D0 and DevCapsFullRecord_LeftD0. GoogleTest
                             // rejects duplicate parameter names.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Power::D0 ? "_D0" : "_LeftD0");
                         });

TEST_F(CoreDeviceTest, DevCapsReturnsTheRegisteredBitmapWithItsSize) {
    ASSERT_TRUE(StartDevice());
    auto handle = OpenApplication(host);
    simm::IoResult result = handle->DeviceIoControl(KX_IOCTL_DEV_CAPS, {}, 156);
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    // The size is asserted before the copy because memcpy reads sizeof(record) bytes from this
    // vector.
    ASSERT_EQ(result.output.size(), 156u);
    CapabilitiesRecord record;
    std::memcpy(&record, result.output.data(), sizeof(record));
    // The record states its own size. Behind a 4-byte size field, 152 bytes of bitmap give 1216
    // bits, one for each id from 0 to 1215.
    EXPECT_EQ(record.size, 156u);
    for (uint32_t id : {2u, 3u, 519u, 577u, 579u, 585u, 598u})
        EXPECT_TRUE(HasCapability(record, id)) << id;
    // The absent ids include both ends of the bitmap, 0 and 1215, and near neighbours of
    // registered ones such as 1, 576 and 580, so a bit set one place off shows up.
    for (uint32_t id : {0u, 1u, 576u, 580u, 599u, 1215u})
        EXPECT_FALSE(HasCapability(record, id)) << id;
}

TEST_F(CoreDeviceTest, DeviceDescriptorRequestReturnsTheUsbDescriptor) {
    ASSERT_TRUE(StartDevice());
    auto handle = OpenApplication(host);
    simm::IoResult result = handle->DeviceIoControl(KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR, {}, 18);
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    // Eighteen bytes is the fixed length of a USB device descriptor. The assertion keeps the copy
    // below inside the output.
    ASSERT_EQ(result.output.size(), 18u);
    USB_DEVICE_DESCRIPTOR descriptor;
    std::memcpy(&descriptor, result.output.data(), sizeof(descriptor));
    EXPECT_EQ(descriptor.idVendor, simm::kVendorId);
    EXPECT_EQ(descriptor.idProduct, kTestModelProductId);
}

TEST_F(CoreDeviceTest, AppContextIsServedOnlyOnApplicationHandles) {
    ASSERT_TRUE(StartDevice());
    auto application = OpenApplication(host);
    auto callback = OpenCallback(host);
    EXPECT_GE(AppId(*application), kFirstAppId);
    // Four bytes are enough for the id, so the refusal comes from the kind of handle and not from
    // the buffer size, which fails with the same status.
    simm::IoResult result = callback->DeviceIoControl(KX_IOCTL_GET_APP_CONTEXT, {}, 4);
    EXPECT_EQ(result.status, STATUS_INVALID_PARAMETER);
}

TEST_F(CoreDeviceTest, PowerStateFollowsD0EntryAndExit) {
    ASSERT_TRUE(StartDevice());
    EXPECT_EQ(Model()->PowerState(), WdfPowerDeviceD0);
    ASSERT_EQ(device->Sleep(), STATUS_SUCCESS);
    // Sleep leaves the device in D3Final, not plain D3, and Resume has to bring it back to D0 from
    // there.
    EXPECT_EQ(Model()->PowerState(), WdfPowerDeviceD3Final);
    ASSERT_EQ(device->Resume(), STATUS_SUCCESS);
    EXPECT_EQ(Model()->PowerState(), WdfPowerDeviceD0);
}

} // namespace
