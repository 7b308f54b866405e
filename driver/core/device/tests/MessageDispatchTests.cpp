// KX_IOCTL_MESSAGE on both paths: header, capabilities check, slots and reply rules.
#include "device/tests/support/CoreDeviceFixture.h"

namespace {

enum class Path { User, Internal };

// One message sent to a freshly started device. The input length is the whole message with its
// 12-byte header, and information is the number of reply bytes expected.
struct MessageCase {
    const char* name;
    Path path;
    uint32_t id;
    uint32_t inputLength;
    size_t outputLength;
    NTSTATUS status;
    ULONG_PTR information;
};

std::ostream& operator<<(std::ostream& os, const MessageCase& c) {
    return os << c.name;
}

constexpr NTSTATUS kRefused = STATUS_INVALID_DEVICE_REQUEST;

// Limits are tested in pairs: 12 bytes of input against 11, a 16-byte reply with room for 16
// against 15, and id 1215 as the last in the bitmap against 1216 just past it. A message that is
// too short fails with STATUS_BUFFER_TOO_SMALL, while an unsuitable id or too little reply room
// gives kRefused.
const MessageCase kMessageCases[] = {
    {"BareStartAccepted", Path::User, IM_ASIO_START, 12, 0, STATUS_SUCCESS, 0},
    {"StartWithReplyRoomStillNoData", Path::User, IM_ASIO_START, 12, 64, STATUS_SUCCESS, 0},
    {"ElevenBytesRefusedBeforeTheId", Path::User, IM_ASIO_START, 11, 0, STATUS_BUFFER_TOO_SMALL, 0},
    {"EmptyMessage", Path::User, IM_ASIO_START, 0, 0, STATUS_BUFFER_TOO_SMALL, 0},
    {"ReplyFits", Path::User, IM_AUDIO_GET_PPQ, 12, 16, STATUS_SUCCESS, 16},
    {"ReplyOneByteShort", Path::User, IM_AUDIO_GET_PPQ, 12, 15, kRefused, 0},
    {"ReplyWithoutOutput", Path::User, IM_AUDIO_GET_PPQ, 12, 0, kRefused, 0},
    {"CallbackDebugIdMarkedButNoMessage", Path::User, IM_CALLBACK_DEBUG, 12, 48, kRefused, 0},
    {"AsioCallbackIdMarkedButNoMessage", Path::User, IM_ASIO_CALLBACK, 12, 48, kRefused, 0},
    {"UnregisteredId", Path::User, IM_GET_DRIVER_VERSION, 12, 64, kRefused, 0},
    {"RegisteredIdRootRejects", Path::User, IM_BLOCK_AUDIO, 12, 0, kRefused, 0},
    {"LastBitmapIdUnregistered", Path::User, 1215, 12, 0, kRefused, 0},
    {"FirstIdPastTheBitmap", Path::User, 1216, 12, 0, kRefused, 0},
    {"CompletelyUnknownId", Path::User, IM_KX_COMPLETELY_UNKNOWN, 12, 0, kRefused, 0},
    {"HighestId", Path::User, 0xFFFFFFFFu, 12, 0, kRefused, 0},
    {"AvsmIdOnUserPath", Path::User, AVSM_GET_PID, 12, 16, kRefused, 0},
    {"ProductIdOnInternalPath", Path::Internal, AVSM_GET_PID, 12, 16, STATUS_SUCCESS, 16},
    {"ProductIdShortReply", Path::Internal, AVSM_GET_PID, 12, 15, kRefused, 0},
    {"AvsmRootRejects", Path::Internal, AVSM_START, 16, 0, kRefused, 0},
    {"AvsmPastTheSix", Path::Internal, AVSM_GET_PID + 1, 12, 16, kRefused, 0},
    {"ImIdOnInternalPath", Path::Internal, IM_AUDIO_GET_PPQ, 12, 16, kRefused, 0},
    {"ShortMessageOnInternalPath", Path::Internal, AVSM_GET_PID, 11, 16, STATUS_BUFFER_TOO_SMALL,
     0},
};

class MessageDispatch : public CoreDeviceTest, public ::testing::WithParamInterface<MessageCase> {};

// Rows are sent by path, then status and byte count are compared. The reply header is examined
// only where the row expects a reply.
TEST_P(MessageDispatch, FollowsTheReplyRules) {
    const MessageCase& c = GetParam();
    ASSERT_TRUE(StartDevice());
    auto handle = OpenApplication(host);
    ASSERT_TRUE(handle);
    // The message is built to exactly the row's length, so the rows with 11 and 0 bytes do not
    // hold a full header.
    std::vector<uint8_t> message = MakeMessage(c.id, c.inputLength);
    simm::IoResult result =
        c.path == Path::User
            ? handle->DeviceIoControl(KX_IOCTL_MESSAGE, message, c.outputLength)
            : device->InternalDeviceControl(KX_IOCTL_MESSAGE, message, c.outputLength,
                                            -5 * ksim::kSimTicksPerSecond);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.information, c.information);
    // Rows that expect no data skip this block, as there is no header to read. For a 16-byte reply
    // the header must give size 16 at offset 0, the request's id at offset 4 and zero flags at
    // offset 8.
    if (c.information >= sizeof(MessageHeader)) {
        EXPECT_EQ(ReadU32(result.output, 0), c.information) << "reply size";
        EXPECT_EQ(ReadU32(result.output, 4), c.id) << "reply id";
        EXPECT_EQ(ReadU32(result.output, 8), 0u) << "reply flags";
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, MessageDispatch, ::testing::ValuesIn(kMessageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreDeviceTest, ProductIdReplyCarriesTheDeviceDescriptorsId) {
    ASSERT_TRUE(StartDevice());
    simm::IoResult result = device->InternalDeviceControl(
        KX_IOCTL_MESSAGE, MakeMessage(AVSM_GET_PID, 12), 16, -5 * ksim::kSimTicksPerSecond);
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    // The product id is the value behind the 12-byte header, in the last four bytes of the 16-byte
    // reply.
    EXPECT_EQ(ReadU32(result.output, 12), kTestModelProductId);
}

TEST_F(CoreDeviceTest, MessagesArriveWithoutApplicationContextOnTheCallbackHandle) {
    ASSERT_TRUE(StartDevice());
    // No application handle is opened in this test, so the message has no application context to
    // lean on.
    auto callback = OpenCallback(host);
    simm::IoResult result =
        callback->DeviceIoControl(KX_IOCTL_MESSAGE, MakeMessage(IM_AUDIO_GET_PPQ, 12), 16);
    EXPECT_EQ(result.status, STATUS_SUCCESS) << "device-wide messages are open to every handle";
    EXPECT_EQ(ReadU32(result.output, 12), 1u);
}

TEST_F(CoreDeviceTest, MessageHandlersRunAtPassiveLevelWhereTheFrameworkCouldRaise) {
    // Without the raised presentation the handler might run at PASSIVE_LEVEL anyway, and the check
    // at the end would prove nothing.
    ASSERT_TRUE(ksim::SimFramework::RaisedPresentation());
    ASSERT_TRUE(StartDevice());
    auto app = OpenApplication(host);
    simm::IoResult r = app->DeviceIoControl(KX_IOCTL_MESSAGE, MakeMessage(IM_ASIO_START, 12), 0);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    // The level is recorded by the model's start handler while it runs and read here after the
    // request has completed.
    EXPECT_EQ(Model()->asioStartIrql.load(), PASSIVE_LEVEL);
}

} // namespace
