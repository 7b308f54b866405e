/*
 * Tests the requests of a single KelmorDevice against FakeConduix, which logs the messages in sent
 * and answers by message id. Building the device opens a pipe for its id, the requests go through
 * that pipe, and the destructor closes it. Three kinds of failure are told apart: a status from
 * the library, -1 for a reply with the wrong id or size, and -3 for a request that was not sent at
 * all. On failure the outputs must keep what the caller put in, which is checked with odd starting
 * values such as 77.
 */
#include <gtest/gtest.h>

#include <kx/KxMessageIds.h>

#include "FakeConduix.h"
#include "KelmorDevice.h"

namespace {

struct DeviceFixture : ::testing::Test {
    // Fetches the function table through Load(); the result stays null when Load() fails.
    const ConduixApi* Api() {
        const ConduixApi* api = nullptr;
        conduix.Load(&api);
        return api;
    }
    FakeConduix conduix;
    ConduixDeviceInfo info = FakeConduix::Device(12, 0xC581, u"Amp");
};

TEST_F(DeviceFixture, WithoutPipeEveryRequestAnswersNotOfferedAndSendsNothing) {
    // The device is still built, just without a pipe, and its requests then stop before they reach
    // the library.
    conduix.openFails.insert(12);
    KelmorDevice device(Api(), info);
    EXPECT_FALSE(device.IsOpen());
    uint32_t ppq = 77;
    EXPECT_EQ(device.GetPPU(&ppq), -3);
    EXPECT_EQ(ppq, 77u);
    EXPECT_EQ(device.SetPPU(4), -3);
    AudioFormat format{1.0f, 0, 9};
    EXPECT_EQ(device.GetAudioFormat(&format), -3);
    EXPECT_EQ(format.bitDepth, 9u);
    int32_t bits = 1, frames = 2;
    EXPECT_EQ(device.GetAsioPreferedFormat(&bits, &frames), -3);
    EXPECT_EQ(device.SetAsioPreferedFormat(24, 256), -3);
    EXPECT_EQ(device.SetDefaultAudioFormat(&format), -3);
    EXPECT_TRUE(conduix.sent.empty());
}

TEST_F(DeviceFixture, OpensAndClosesItsPipe) {
    {
        // The inner block ends the device, so the pipe count after it shows the destructor's work.
        KelmorDevice device(Api(), info);
        EXPECT_TRUE(device.IsOpen());
        EXPECT_EQ(conduix.openPipes, 1);
        EXPECT_EQ(std::u16string(device.DeviceIdText()), u"12");
    }
    EXPECT_EQ(conduix.openPipes, 0);
}

TEST_F(DeviceFixture, LargeIdsReadAsUnsignedDecimal) {
    // Above 2147483647, the largest signed 32-bit value, so a signed conversion would print a
    // negative number. The null table also shows that the id text does not depend on a pipe.
    info.id = 4000000000u;
    KelmorDevice device(nullptr, info);
    EXPECT_EQ(std::u16string(device.DeviceIdText()), u"4000000000");
    EXPECT_FALSE(device.IsOpen());
}

TEST_F(DeviceFixture, ReadsPacketsPerQuantum) {
    conduix.ppq[12] = 5;
    KelmorDevice device(Api(), info);
    uint32_t ppq = 0;
    EXPECT_EQ(device.GetPPU(&ppq), 0);
    EXPECT_EQ(ppq, 5u);
    ASSERT_EQ(conduix.sent.size(), 1u);
    EXPECT_EQ(conduix.sent[0].id, IM_AUDIO_GET_PPQ);
    // Sixteen bytes are four 32-bit words, with the size itself in word 0 and the message id in
    // word 1.
    EXPECT_EQ(conduix.sent[0].size, 16u);
}

TEST_F(DeviceFixture, RepliesThatAreNotTheExpectedOnesLeaveOutputsAlone) {
    for (auto kind : {FakeConduix::Reply::WrongId, FakeConduix::Reply::WrongSize}) {
        // The library call still returns 0; just the reply's header is off, by one in the id or by
        // four bytes in the size. The device has to check both before it copies anything out.
        conduix.replies[IM_AUDIO_GET_PPQ] = kind;
        conduix.replies[IM_AUDIO_GET_FORMAT] = kind;
        KelmorDevice device(Api(), info);
        uint32_t ppq = 77;
        EXPECT_EQ(device.GetPPU(&ppq), -1);
        EXPECT_EQ(ppq, 77u);
        AudioFormat format{1.0f, 0, 9};
        EXPECT_EQ(device.GetAudioFormat(&format), -1);
        EXPECT_EQ(format.bitDepth, 9u);
        EXPECT_EQ(format.sampleRate, 1.0f);
    }
}

TEST_F(DeviceFixture, LibraryFailureStatusPassesThrough) {
    conduix.failWith[IM_AUDIO_GET_PPQ] = -103;
    KelmorDevice device(Api(), info);
    uint32_t ppq = 77;
    // -103 and not -1, so a caller can tell a library failure from an unexpected reply.
    EXPECT_EQ(device.GetPPU(&ppq), -103);
    EXPECT_EQ(ppq, 77u);
}

TEST_F(DeviceFixture, SetPpuAnswersTheLibrarysStatusWhateverTheReply) {
    conduix.replies[IM_AUDIO_SET_PPQ] = FakeConduix::Reply::WrongId;
    KelmorDevice device(Api(), info);
    EXPECT_EQ(device.SetPPU(4), 0);
    EXPECT_EQ(conduix.SentPpq(), std::vector<uint32_t>{4});
    // The fake looks at failWith before it stores a value, so the second write fails and its -1
    // comes back unchanged.
    conduix.failWith[IM_AUDIO_SET_PPQ] = -1;
    EXPECT_EQ(device.SetPPU(3), -1);
}

TEST_F(DeviceFixture, StreamFormatFromTheReply) {
    KelmorDevice device(Api(), info);
    AudioFormat format{};
    EXPECT_EQ(device.GetAudioFormat(&format), 0);
    EXPECT_EQ(format.bitDepth, 24u);
    EXPECT_EQ(format.sampleRate, 48000.0f);
}

// The device driver serves no default format: the page keeps its defaults.
TEST_F(DeviceFixture, DefaultFormatIsNotServed) {
    KelmorDevice device(Api(), info);
    AudioFormat format{1.0f, 0, 9};
    // The fake's constructor presets a failure for both default-format messages. The test asks for
    // a negative status, not a certain one, and for an untouched format.
    EXPECT_LT(device.GetDefaultAudioFormat(&format), 0);
    EXPECT_EQ(format.bitDepth, 9u);
    EXPECT_LT(device.SetDefaultAudioFormat(&format), 0);
}

TEST_F(DeviceFixture, AsioFormatWhenOnlyTheFirstRequestFails) {
    // The call makes two requests: the format, which fails here, and the buffer bounds, which
    // supply the 256. The failed one leaves bits at 11, and the result is still 0.
    conduix.failWith[IM_ASIO_GET_FORMAT] = -1;
    KelmorDevice device(Api(), info);
    int32_t bits = 11, frames = 0;
    EXPECT_EQ(device.GetAsioPreferedFormat(&bits, &frames), 0);
    EXPECT_EQ(bits, 11);
    EXPECT_EQ(frames, 256);
}

TEST_F(DeviceFixture, SetsAsioFormatThenBufferSize) {
    KelmorDevice device(Api(), info);
    EXPECT_EQ(device.SetAsioPreferedFormat(16, 128), 0);
    // One call makes two messages, and their order is part of the check: the bit depth, then the
    // buffer size.
    ASSERT_EQ(conduix.sent.size(), 2u);
    EXPECT_EQ(conduix.sent[0].id, IM_ASIO_SET_FORMAT);
    EXPECT_EQ(conduix.sent[0].word3, 16u);
    EXPECT_EQ(conduix.sent[1].id, IM_ASIO_SET_PREFERRED_BUFFER_SIZE);
    EXPECT_EQ(conduix.sent[1].size, 24u);
}

TEST_F(DeviceFixture, UnservedStatesAnswerNotOffered) {
    KelmorDevice device(Api(), info);
    uint32_t state = 0;
    AudioFormat format{};
    EXPECT_EQ(device.GetStreamState(&state), -3);
    EXPECT_EQ(device.GetSRCState(&state), -3);
    EXPECT_EQ(device.GetForceFormat(&format), -3);
    EXPECT_EQ(device.SetForceFormat(&format), -3);
    // The pipe is open here, so the -3 comes from KelmorDevice itself and not from a failed open.
    EXPECT_TRUE(conduix.sent.empty());
}

} // namespace
