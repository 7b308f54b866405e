// Frames of the device server's protocol: what is written parses back, and malformed
// bodies and streams are refused.
#include <gtest/gtest.h>

#include "kxbridge/BridgeProtocol.h"

using namespace kxbridge;

namespace {

std::vector<uint8_t> BodyOf(const std::vector<uint8_t>& frame) {
    return std::vector<uint8_t>(frame.begin() + 4, frame.end());
}

TEST(BridgeProtocol, IoctlRoundTrips) {
    const std::vector<uint8_t> input = {1, 2, 3};
    auto frame = FrameWriter(3, 77).U32(5).U32(0x80002004).U32(156).Bytes(input.data(), 3).Finish();
    ClientMessage m;
    std::string error;
    auto body = BodyOf(frame);
    ASSERT_TRUE(ParseClientMessage(body.data(), body.size(), &m, &error)) << error;
    EXPECT_EQ(m.type, MessageType::Ioctl);
    EXPECT_EQ(m.tag, 77u);
    EXPECT_EQ(m.handle, 5u);
    EXPECT_EQ(m.code, 0x80002004u);
    EXPECT_EQ(m.outputLength, 156u);
    EXPECT_EQ(m.input, input);
}

TEST(BridgeProtocol, DeviceEntryRoundTrips) {
    DeviceEntry d;
    d.number = 3;
    d.vendorId = 0x3A7C;
    d.productId = 0xA361;
    d.usbDevInst = 0x106;
    d.functionDevInst = 0x107;
    d.parentDevInst = 1;
    d.hardwareIds = std::u16string(u"USB\\VID_3A7C&PID_A361") + u'\0' + u'\0';
    d.usbPath = u"usb";
    d.functionPath = u"function";
    auto frame = FrameWriter(static_cast<uint32_t>(MessageType::Notify), 0).U32(1).Device(d).Finish();
    auto body = BodyOf(frame);
    ServerMessage m;
    ASSERT_TRUE(ParseServerMessage(body.data(), body.size(), &m, nullptr));
    ASSERT_EQ(m.devices.size(), 1u);
    EXPECT_EQ(m.event, 1u);
    EXPECT_EQ(m.devices[0].hardwareIds, d.hardwareIds);
    EXPECT_EQ(m.devices[0].functionPath, d.functionPath);
    EXPECT_EQ(m.devices[0].functionDevInst, 0x107u);
}

struct BadBody {
    const char* name;
    std::vector<uint8_t> body;
};

TEST(BridgeProtocol, MalformedBodiesAreRefused) {
    const BadBody cases[] = {
        {"empty", {}},
        {"short header", {1, 0, 0, 0, 1, 0}},
        {"unknown type", {9, 0, 0, 0, 1, 0, 0, 0}},
        {"reply type from a client", {1, 0, 0, 0x80, 1, 0, 0, 0}},
        {"list with bytes after it", {1, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"path count over the body", {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'a', 0}},
        {"odd path bytes", {2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'a'}},
        {"ioctl without input count", {3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}},
        {"ioctl output over the limit",
         {3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0}},
        {"ioctl input count over the body",
         {3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"cancel without target", {4, 0, 0, 0, 1, 0, 0, 0, 1, 0}},
        {"control text over the body", {7, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 'q'}},
    };
    for (const BadBody& c : cases) {
        ClientMessage m;
        std::string error;
        EXPECT_FALSE(ParseClientMessage(c.body.data(), c.body.size(), &m, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(BridgeProtocol, SplitterHandsOutWholeFramesOnly) {
    auto a = FrameWriter(1, 1).Finish();
    auto b = FrameWriter(7, 2).Str8("list").Finish();
    std::vector<uint8_t> stream = a;
    stream.insert(stream.end(), b.begin(), b.end());
    FrameSplitter splitter;
    std::vector<uint8_t> body;
    // One byte at a time: nothing until a frame is whole.
    size_t frames = 0;
    for (uint8_t byte : stream) {
        ASSERT_TRUE(splitter.Append(&byte, 1));
        while (splitter.Next(&body))
            ++frames;
    }
    EXPECT_EQ(frames, 2u);
    EXPECT_EQ(body, BodyOf(b));
}

TEST(BridgeProtocol, SplitterRefusesLengthsOutOfRange) {
    for (uint32_t length : {0u, 7u, kMaxFrameBody + 1}) {
        FrameSplitter splitter;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&length);
        EXPECT_FALSE(splitter.Append(bytes, 4)) << length;
        std::vector<uint8_t> body;
        EXPECT_FALSE(splitter.Next(&body));
        EXPECT_FALSE(splitter.Append(bytes, 4));
    }
}

} // namespace
