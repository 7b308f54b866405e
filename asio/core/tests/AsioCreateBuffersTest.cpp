// createBuffers: the host's values, the shared area, the handshake, and what
// a failure leaves behind.
#include <gtest/gtest.h>

#include <cstring>

#include "AsioDriverFixture.h"

namespace {

using Reply = FakeAsioDevice::Reply;

// Does nothing; the tests that use it need only a switch callback that is not null.
void Switch(int32_t, ASIOBool) {}
ASIOTime* SwitchTimeInfo(ASIOTime* t, int32_t, ASIOBool) {
    return t;
}
// Answers 1 to the time info question alone, which is the agreement a driver needs before it may
// use the time info switch.
int32_t SupportsTimeInfo(int32_t selector, int32_t, void*, double*) {
    return selector == kAsioSupportsTimeInfo ? 1 : 0;
}

// Stops after init, before any buffers exist, and empties the device's record, so that a test sees
// only the messages its own calls cause.
class AsioCreateBuffers : public ::testing::Test {
  protected:
    void SetUp() override {
        f.MakeHost();
        ASSERT_EQ(f.host->Init(), ASIOTrue);
        f.device.ClearSent();
    }
    IASIO* D() { return f.Driver(); }
    AsioDriverFixture f;
};

// Each row breaks a single rule in an otherwise valid call, so dropping one check fails under that
// row's name. The repeated output has an input between its two entries, so comparing neighbours
// would not find it.
TEST_F(AsioCreateBuffers, HostValuesAreRefusedBeforeAnythingIsSent) {
    ASIOCallbacks plain{&Switch, nullptr, nullptr, nullptr};
    ASIOCallbacks none{nullptr, nullptr, nullptr, nullptr};
    ASIOCallbacks timeInfoWithoutSupport{nullptr, nullptr, nullptr, &SwitchTimeInfo};
    const struct {
        const char* what;
        std::vector<ASIOBufferInfo> infos;
        int32_t count; // -100: the number of infos
        int32_t frames;
        ASIOCallbacks* callbacks;
        bool nullInfos;
    } cases[] = {
        {"null infos", {{ASIOTrue, 0, {}}}, -100, 512, &plain, true},
        {"null callbacks", {{ASIOTrue, 0, {}}}, -100, 512, nullptr, false},
        {"no channels", {{ASIOTrue, 0, {}}}, 0, 512, &plain, false},
        {"negative count", {{ASIOTrue, 0, {}}}, -1, 512, &plain, false},
        {"no frames", {{ASIOTrue, 0, {}}}, -100, 0, &plain, false},
        {"negative frames", {{ASIOTrue, 0, {}}}, -100, -512, &plain, false},
        {"input channel 2", {{ASIOTrue, 2, {}}}, -100, 512, &plain, false},
        {"output channel -1", {{ASIOFalse, -1, {}}}, -100, 512, &plain, false},
        {"output channel 20", {{ASIOFalse, 20, {}}}, -100, 512, &plain, false},
        {"repeated input", {{ASIOTrue, 1, {}}, {ASIOTrue, 1, {}}}, -100, 512, &plain, false},
        {"repeated output",
         {{ASIOFalse, 0, {}}, {ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}},
         -100,
         512,
         &plain,
         false},
        {"no switch callback", {{ASIOTrue, 0, {}}}, -100, 512, &none, false},
        {"time info never agreed", {{ASIOTrue, 0, {}}}, -100, 512, &timeInfoWithoutSupport, false},
    };
    for (const auto& c : cases) {
        std::vector<ASIOBufferInfo> infos = c.infos;
        // The marker is -100 because -1 is itself a tested count.
        int32_t count = c.count == -100 ? static_cast<int32_t>(infos.size()) : c.count;
        EXPECT_EQ(
            D()->createBuffers(c.nullInfos ? nullptr : infos.data(), count, c.frames, c.callbacks),
            ASE_InvalidParameter)
            << c.what;
        EXPECT_TRUE(f.device.SentIds().empty()) << c.what;
        // A refused call must not write into the host's array either.
        for (const ASIOBufferInfo& info : infos) {
            EXPECT_EQ(info.buffers[0], nullptr) << c.what;
        }
    }
}

// The plain switch is null here. The call is still accepted because the message callback agrees to
// time info and that switch is present.
TEST_F(AsioCreateBuffers, TimeInfoAloneIsACallableSwitch) {
    ASIOCallbacks callbacks{nullptr, nullptr, &SupportsTimeInfo, &SwitchTimeInfo};
    ASIOBufferInfo info{ASIOTrue, 0, {}};
    EXPECT_EQ(D()->createBuffers(&info, 1, 512, &callbacks), ASE_OK);
}

TEST_F(AsioCreateBuffers, FramesOutsideTheDevicesBoundsAreRefusedBeforeTheAreaIsAsked) {
    // 63 and 2049 lie just outside the bounds of 64 to 2048, while 32 and 4096 show that being a
    // power of two does not help.
    for (int32_t frames : {32, 63, 2049, 4096}) {
        EXPECT_EQ(f.host->CreateBuffers(AsioDriverFixture::TwoByTwo(), frames),
                  ASE_InvalidParameter)
            << frames;
    }
    // The bounds have to be asked for to judge the size, so only the request for the area is ruled
    // out here.
    EXPECT_EQ(f.device.CountSent(IM_ASIO_GET_SHARED_BUFFER), 0u);
}

// 0x1AFFFFF is one byte short of the size the other rows offer. Whatever the cause, the handshake
// is not begun and no buffers remain to start.
TEST_F(AsioCreateBuffers, AreaRefusals) {
    const struct {
        const char* what;
        uint32_t size;
        bool nullArea;
        Reply reply;
    } cases[] = {
        {"area too small", 0x1AFFFFF, false, Reply::Normal},
        {"null area", 0x1B00000, true, Reply::Normal},
        {"refused", 0x1B00000, false, Reply::Fail},
        {"malformed", 0x1B00000, false, Reply::WrongId},
    };
    for (const auto& c : cases) {
        // All three settings are written for each case, so none carries over from the row before.
        f.device.sharedSize = c.size;
        f.device.nullArea = c.nullArea;
        f.device.SetReply(IM_ASIO_GET_SHARED_BUFFER, c.reply);
        f.device.ClearSent();
        EXPECT_EQ(f.host->CreateBuffers(AsioDriverFixture::TwoByTwo(), 512), ASE_NoMemory)
            << c.what;
        EXPECT_EQ(f.device.CountSent(IM_ASIO_SHARED_BUFFER_READY), 0u) << c.what;
        EXPECT_EQ(f.host->Start(), ASE_NotPresent) << c.what;
    }
}

TEST_F(AsioCreateBuffers, ABadFormatOrBoundsReplyIsAMalfunction) {
    f.device.SetReply(IM_ASIO_GET_BUFFER_BOUNDS, Reply::Fail);
    EXPECT_EQ(f.host->CreateBuffers(AsioDriverFixture::TwoByTwo(), 512), ASE_HWMalfunction);
    // Put back to normal so that the second failure comes from the sample format alone.
    f.device.SetReply(IM_ASIO_GET_BUFFER_BOUNDS, Reply::Normal);
    f.device.bitDepth = 20;
    // A new driver is initialised after the depth has changed, so it cannot work with a format
    // learned earlier.
    f.MakeHost();
    ASSERT_EQ(f.host->Init(), ASIOTrue);
    EXPECT_EQ(f.host->CreateBuffers(AsioDriverFixture::TwoByTwo(), 512), ASE_HWMalfunction);
}

// The device refuses once outright and once after acknowledging. In both runs the acknowledgement
// stands in the area, so finding it there is not enough: the reply must succeed as well.
TEST_F(AsioCreateBuffers, ARefusedHandshakeKeepsNothing) {
    for (bool afterAck : {false, true}) {
        f.device.refuseReadyAfterAck = afterAck;
        f.device.SetReply(IM_ASIO_SHARED_BUFFER_READY, afterAck ? Reply::Normal : Reply::Fail);
        EXPECT_EQ(f.host->CreateBuffers(AsioDriverFixture::TwoByTwo(), 512), ASE_HWMalfunction);
        // The device wrote its acknowledgement, but the driver forgot the area.
        EXPECT_EQ(reinterpret_cast<AsioBufferHeader*>(f.device.Area())->ack, kAsioBufferAck);
        for (const ASIOBufferInfo& info : f.host->Infos()) {
            EXPECT_EQ(info.buffers[0], nullptr);
        }
        EXPECT_EQ(f.host->Start(), ASE_NotPresent);
        // The zeroed channel number selects input 0, one of those just asked for; it must not be
        // left active.
        ASIOChannelInfo info{};
        info.isInput = ASIOTrue;
        ASSERT_EQ(D()->getChannelInfo(&info), ASE_OK);
        EXPECT_EQ(info.isActive, ASIOFalse);
    }
}

// A half is 512 * 3 = 0x600 bytes. An input takes two halves and a gap of 0x400, so the second
// starts 0x1000 later and the outputs at 0x102000. An output's halves and gap are followed by its
// ring of four halves, 0x1800, and another gap: 0x102000 + 0x1000 + 0x1C00 = 0x104C00.
TEST_F(AsioCreateBuffers, WorkedExampleHandsOutTheHalvesInTheArea) {
    ASSERT_EQ(f.host->CreateBuffers({{false, 1}, {true, 0}, {false, 0}, {true, 1}}, 512), ASE_OK);
    // The bounds come first because they decide whether the area is asked for, and the ready
    // message last, when the layout it announces is in place.
    EXPECT_EQ(f.device.SentIds(),
              (std::vector<uint32_t>{IM_ASIO_GET_BUFFER_BOUNDS, IM_ASIO_GET_SHARED_BUFFER,
                                     IM_GET_DRIVER_DASHBOARD, IM_ASIO_SHARED_BUFFER_READY}));
    uint8_t* area = f.device.Area();
    const auto& infos = f.host->Infos();
    // Inputs and outputs each in the host's order.
    EXPECT_EQ(infos[1].buffers[0], area + 0x100000);
    EXPECT_EQ(infos[1].buffers[1], area + 0x100600);
    EXPECT_EQ(infos[3].buffers[0], area + 0x101000);
    EXPECT_EQ(infos[0].buffers[0], area + 0x102000);
    EXPECT_EQ(infos[0].buffers[1], area + 0x102600);
    EXPECT_EQ(infos[2].buffers[0], area + 0x104C00);
    EXPECT_EQ(infos[2].buffers[1], area + 0x105200);
    const auto* header = reinterpret_cast<const AsioBufferHeader*>(area);
    EXPECT_EQ(header->inputCount, 2u);
    EXPECT_EQ(header->outputCount, 2u);
    const auto* out0 =
        reinterpret_cast<const AsioOutputChannelDescriptor*>(area + header->outputDescOffset);
    // The host listed output 1 before output 0, so the first descriptor carries channel 1:
    // descriptors follow the host's order, not the channel numbers.
    EXPECT_EQ(out0->channel, 1u);
    EXPECT_EQ(out0->ringOffset, 0x103000u);
}

// The spare input has a descriptor and space in the area but is not counted in channelCount, and
// the host sees it as inactive.
TEST_F(AsioCreateBuffers, OutputsOnlyLayOutASpareInputNotHandedToTheHost) {
    ASSERT_EQ(f.host->CreateBuffers({{false, 0}, {false, 1}}, 256), ASE_OK);
    const auto* header = reinterpret_cast<const AsioBufferHeader*>(f.device.Area());
    EXPECT_EQ(header->inputCount, 1u);
    EXPECT_EQ(header->channelCount, 2u);
    EXPECT_EQ(header->outputDescOffset, 124u + 48u);
    // The spare input's two halves of 256 * 3 = 768 bytes and a gap of 1024 come before the first
    // output.
    EXPECT_EQ(f.host->Infos()[0].buffers[0], f.device.Area() + 0x100000 + 2 * 768 + 1024);
    ASIOChannelInfo info{};
    info.isInput = ASIOTrue;
    ASSERT_EQ(D()->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.isActive, ASIOFalse);
    info.isInput = ASIOFalse;
    ASSERT_EQ(D()->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.isActive, ASIOTrue);

    // The spare input paces the switches.
    ASSERT_EQ(f.host->Start(), ASE_OK);
    // Each step is a quarter of a half, so every fourth one completes a half and the eight
    // complete two.
    for (int i = 0; i < 8; ++i) {
        f.device.Step(64);
        f.timer.Fire();
    }
    EXPECT_EQ(f.host->SwitchCount(), 3u); // the first one, then two halves of 256 frames
}

// The old stream is torn down completely: its timer is gone and each begun timer period has been
// ended. The new buffers do not run until the host starts them.
TEST_F(AsioCreateBuffers, NewBuffersReplaceTheOldOnesAfterStoppingThem) {
    ASSERT_EQ(f.host->CreateBuffers(AsioDriverFixture::TwoByTwo(), 512), ASE_OK);
    ASSERT_EQ(f.host->Start(), ASE_OK);
    EXPECT_EQ(f.timer.LiveTimers(), 1u);
    f.device.ClearSent();
    ASSERT_EQ(f.host->CreateBuffers({{true, 0}, {false, 0}}, 128), ASE_OK);
    EXPECT_EQ(f.timer.LiveTimers(), 0u);
    EXPECT_EQ(f.timer.BegunPeriods(), 0);
    EXPECT_EQ(f.device.SentIds().front(), IM_ASIO_STOP);
    const auto* header = reinterpret_cast<const AsioBufferHeader*>(f.device.Area());
    EXPECT_EQ(header->bufferFrames, 128u);
    EXPECT_EQ(header->channelCount, 2u);
    // isInput stays zero, so this asks about output 1, which the first set of buffers used and the
    // second does not.
    ASIOChannelInfo info{};
    info.channel = 1;
    ASSERT_EQ(D()->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.isActive, ASIOFalse);
    EXPECT_EQ(f.host->Start(), ASE_OK);
}

// Input 5 does not exist. The host's values must be checked before the old buffers are stopped, or
// a bad call would end a working stream.
TEST_F(AsioCreateBuffers, RefusedHostValuesLeaveRunningBuffersAlone) {
    ASSERT_EQ(f.host->CreateBuffers(AsioDriverFixture::TwoByTwo(), 512), ASE_OK);
    ASSERT_EQ(f.host->Start(), ASE_OK);
    ASIOCallbacks callbacks{&Switch, nullptr, nullptr, nullptr};
    ASIOBufferInfo info{ASIOTrue, 5, {}};
    EXPECT_EQ(D()->createBuffers(&info, 1, 512, &callbacks), ASE_InvalidParameter);
    EXPECT_EQ(f.timer.LiveTimers(), 1u);
    // 600 frames pass the half of 512 once, which adds one switch to the first.
    f.device.Step(600);
    f.timer.Fire();
    EXPECT_EQ(f.host->SwitchCount(), 2u);
}

} // namespace
