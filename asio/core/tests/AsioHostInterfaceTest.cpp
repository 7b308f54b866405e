// The host's queries: channels, clocks, positions, channel info, latencies,
// buffer sizes, formats and rates, and the fixed answers.
#include <gtest/gtest.h>

#include <cstring>

#include "AsioDriverFixture.h"

namespace {

using Reply = FakeAsioDevice::Reply;

// Calls the driver's IASIO methods directly and checks the return codes, the out-parameters and
// the requests that reached the fake device. SetUp only builds the host, so a test that needs an
// open pipe and a known format must call Init or Ready first; the others see the answers of a
// driver that was not initialised. MakeHost starts again with a fresh driver while the settings
// made on the fakes stay, which is how the loops apply a new bit depth or reply.
class AsioHostInterface : public ::testing::Test {
  protected:
    void SetUp() override { f.MakeHost(); }
    IASIO* D() { return f.Driver(); }
    AsioDriverFixture f;
};

TEST_F(AsioHostInterface, NullPointersAreRefused) {
    int32_t a = 0;
    ASIOSamples s{};
    ASIOTimeStamp t{};
    ASIOClockSource clock{};
    double rate = 0;
    // No Init has run, yet the answer is ASE_InvalidParameter and not the ASE_NotPresent that
    // getBufferSize gives without a pipe. The pointer check therefore comes before the state of
    // the device is looked at.
    EXPECT_EQ(D()->getChannels(nullptr, &a), ASE_InvalidParameter);
    EXPECT_EQ(D()->getChannels(&a, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(D()->getClockSources(nullptr, &a), ASE_InvalidParameter);
    EXPECT_EQ(D()->getClockSources(&clock, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(D()->getSamplePosition(nullptr, &t), ASE_InvalidParameter);
    EXPECT_EQ(D()->getSamplePosition(&s, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(D()->getChannelInfo(nullptr), ASE_InvalidParameter);
    EXPECT_EQ(D()->getLatencies(nullptr, &a), ASE_InvalidParameter);
    EXPECT_EQ(D()->getLatencies(&a, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(D()->getBufferSize(&a, &a, &a, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(D()->getBufferSize(nullptr, &a, &a, &a), ASE_InvalidParameter);
    EXPECT_EQ(D()->getSampleRate(nullptr), ASE_InvalidParameter);
    EXPECT_EQ(rate, 0);
}

TEST_F(AsioHostInterface, ChannelsClocksAndFixedAnswers) {
    int32_t in = 0, out = 0;
    EXPECT_EQ(D()->getChannels(&in, &out), ASE_OK);
    EXPECT_EQ(in, 2);
    EXPECT_EQ(out, 2);

    ASIOClockSource clocks[2] = {};
    // The count goes in as the room in the array and comes back as the number of clocks written: 2
    // in, 1 out.
    int32_t count = 2;
    EXPECT_EQ(D()->getClockSources(clocks, &count), ASE_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(clocks[0].index, 0);
    EXPECT_EQ(clocks[0].associatedChannel, -1);
    EXPECT_EQ(clocks[0].associatedGroup, -1);
    EXPECT_EQ(clocks[0].isCurrentSource, ASIOTrue);
    EXPECT_STREQ(clocks[0].name, "Internal");
    count = 0; // no room
    EXPECT_EQ(D()->getClockSources(clocks, &count), ASE_InvalidParameter);

    // Index 0 is the one clock that getClockSources reported, so the neighbours on both sides are
    // refused.
    EXPECT_EQ(D()->setClockSource(0), ASE_OK);
    EXPECT_EQ(D()->setClockSource(1), ASE_NotPresent);
    EXPECT_EQ(D()->setClockSource(-1), ASE_NotPresent);
    // ASIO answers a supported future selector with ASE_SUCCESS, which is a different value from
    // ASE_OK; a host that tests for one does not accept the other.
    EXPECT_EQ(D()->future(kAsioCanTimeInfo, nullptr), ASE_SUCCESS);
    EXPECT_EQ(D()->future(kAsioCanTimeCode, nullptr), ASE_NotPresent);
    EXPECT_EQ(D()->future(kAsioEnableTimeCodeRead, nullptr), ASE_NotPresent);
    EXPECT_EQ(D()->outputReady(), ASE_NotPresent);
    EXPECT_EQ(D()->getDriverVersion(), 0);

    char name[32];
    // Filled without a terminator, so the string comparison passes only if the driver writes its
    // own.
    std::memset(name, 'x', sizeof(name));
    D()->getDriverName(name);
    EXPECT_STREQ(name, "ASIO TORVIX");
    char text[124] = "left alone";
    D()->getErrorMessage(text);
    EXPECT_STREQ(text, "left alone");

    // Starting from 1 shows that the driver writes the zeros itself and does not just leave the
    // arguments alone.
    ASIOSamples s{1, 1};
    ASIOTimeStamp t{1, 1};
    EXPECT_EQ(D()->getSamplePosition(&s, &t), ASE_OK);
    EXPECT_EQ(s.hi, 0u);
    EXPECT_EQ(s.lo, 0u);
    EXPECT_EQ(t.lo, 0u);
}

TEST_F(AsioHostInterface, ChannelInfoTypesFollowTheBitDepth) {
    const struct {
        uint32_t bits;
        ASIOSampleType type;
    } cases[] = {{16, ASIOSTInt16LSB}, {24, ASIOSTInt24LSB}, {32, ASIOSTFloat32LSB}};
    // The sample type comes from the format the driver has read, so each depth needs a new host
    // and a new Init.
    for (const auto& c : cases) {
        f.device.bitDepth = c.bits;
        f.MakeHost();
        ASSERT_EQ(f.host->Init(), ASIOTrue);
        ASIOChannelInfo info{};
        info.channel = 1;
        info.isInput = ASIOTrue;
        EXPECT_EQ(D()->getChannelInfo(&info), ASE_OK);
        EXPECT_EQ(info.type, c.type) << c.bits;
    }
    f.device.bitDepth = 20;
    f.MakeHost();
    ASIOChannelInfo info{};
    EXPECT_EQ(D()->getChannelInfo(&info), ASE_HWMalfunction);
}

TEST_F(AsioHostInterface, ChannelInfoRefusesChannelsOutsideTheDirection) {
    ASSERT_EQ(f.host->Init(), ASIOTrue);
    // With two channels per direction, 0 and 1 are valid: -1 and 2 are the nearest misses on each
    // side, tried for inputs and outputs alike.
    for (int32_t channel : {-1, 2, 20, 1000}) {
        for (ASIOBool input : {ASIOTrue, ASIOFalse}) {
            ASIOChannelInfo info{};
            info.channel = channel;
            info.isInput = input;
            EXPECT_EQ(D()->getChannelInfo(&info), ASE_InvalidParameter) << channel;
        }
    }
}

TEST_F(AsioHostInterface, ChannelNamesAndTheSonarPrefix) {
    // The name counts only at the start, in either case. "Sona.exe" is one letter short and
    // "mysonar.exe" has it in the middle, so both get the plain channel name, while a match gives
    // a joined left and right name.
    const struct {
        const char* executable;
        ASIOBool input;
        int32_t channel;
        const char* name;
    } cases[] = {
        {"host.exe", ASIOTrue, 0, "TORVIX (Left)"},
        {"host.exe", ASIOFalse, 1, "TORVIX (Right)"},
        {"SONAR.exe", ASIOTrue, 0, "TORVIX (Left)/TORVIX (Right)"},
        {"sonarPlatinum.exe", ASIOFalse, 1, "TORVIX (Left)/Marvane (Right)"},
        {"Sona.exe", ASIOTrue, 0, "TORVIX (Left)"},
        {"mysonar.exe", ASIOTrue, 1, "TORVIX (Right)"},
    };
    ASSERT_EQ(f.host->Init(), ASIOTrue);
    for (const auto& c : cases) {
        // Changed between calls on one initialised driver, so the name has to be looked up at each
        // query and not remembered from Init.
        f.process.executableName = c.executable;
        ASIOChannelInfo info{};
        info.channel = c.channel;
        info.isInput = c.input;
        EXPECT_EQ(D()->getChannelInfo(&info), ASE_OK);
        EXPECT_STREQ(info.name, c.name) << c.executable;
        EXPECT_EQ(info.channelGroup, 0);
        EXPECT_EQ(info.isActive, ASIOFalse);
    }
}

TEST_F(AsioHostInterface, ChannelInfoMarksTheChannelsOfTheLastBuffers) {
    // One input and one output with different numbers: a driver that matched on the number alone,
    // without the direction, would also mark input 0 and output 1.
    ASSERT_TRUE(f.Ready({{true, 1}, {false, 0}}, 256));
    const struct {
        ASIOBool input;
        int32_t channel;
        ASIOBool active;
    } cases[] = {{ASIOTrue, 0, ASIOFalse},
                 {ASIOTrue, 1, ASIOTrue},
                 {ASIOFalse, 0, ASIOTrue},
                 {ASIOFalse, 1, ASIOFalse}};
    for (const auto& c : cases) {
        ASIOChannelInfo info{};
        info.channel = c.channel;
        info.isInput = c.input;
        ASSERT_EQ(D()->getChannelInfo(&info), ASE_OK);
        EXPECT_EQ(info.isActive, c.active) << c.input << " " << c.channel;
    }
    // The marks belong to the buffers, so input 1, active a moment ago, must read as inactive
    // after this.
    ASSERT_EQ(f.host->Dispose(), ASE_OK);
    ASIOChannelInfo info{};
    info.channel = 1;
    info.isInput = ASIOTrue;
    ASSERT_EQ(D()->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.isActive, ASIOFalse);
}

TEST_F(AsioHostInterface, LatenciesAndBufferSizesAreTheDevicesFigures) {
    ASSERT_EQ(f.host->Init(), ASIOTrue);
    int32_t in = 0, out = 0;
    EXPECT_EQ(D()->getLatencies(&in, &out), ASE_OK);
    EXPECT_EQ(in, 258);
    EXPECT_EQ(out, 395);
    int32_t mn = 0, mx = 0, pref = 0, gran = 0;
    f.device.ClearSent();
    EXPECT_EQ(D()->getBufferSize(&mn, &mx, &pref, &gran), ASE_OK);
    EXPECT_EQ(mn, 64);
    EXPECT_EQ(mx, 2048);
    EXPECT_EQ(pref, 512);
    // In ASIO a granularity of -1 means that the sizes go in powers of two, here from 64 to 2048.
    EXPECT_EQ(gran, -1);
    // One request has to supply all four figures; asking once per figure would give a count of 4.
    EXPECT_EQ(f.device.CountSent(IM_ASIO_GET_BUFFER_BOUNDS), 1u);
}

TEST_F(AsioHostInterface, BufferSizeWithoutAPipeIsNotPresent) {
    int32_t a = 7, b = 7, c = 7, d = 7;
    EXPECT_EQ(D()->getBufferSize(&a, &b, &c, &d), ASE_NotPresent);
    // The missing pipe is noticed before a request is built, so the device sees nothing.
    EXPECT_TRUE(f.device.SentIds().empty());
}

TEST_F(AsioHostInterface, FailedOrMalformedRepliesGiveHardwareMalfunction) {
    for (Reply reply : {Reply::Fail, Reply::WrongSize, Reply::WrongId, Reply::ShortCount}) {
        f.device.SetReply(IM_ASIO_GET_LATENCIES, reply);
        f.device.SetReply(IM_ASIO_GET_BUFFER_BOUNDS, reply);
        // The previous turn left the format reply broken. It must be normal here so that Init
        // succeeds and only the latency and bounds requests fail.
        f.device.SetReply(IM_ASIO_GET_FORMAT, Reply::Normal);
        f.MakeHost();
        ASSERT_EQ(f.host->Init(), ASIOTrue);
        int32_t in = 7, out = 7;
        EXPECT_EQ(D()->getLatencies(&in, &out), ASE_HWMalfunction);
        // A failed query overwrites the 7s with zeros, so the host is not left with stale figures.
        EXPECT_EQ(in, 0);
        EXPECT_EQ(out, 0);
        int32_t a = 7, b = 7, c = 7, d = 7;
        EXPECT_EQ(D()->getBufferSize(&a, &b, &c, &d), ASE_HWMalfunction);
        // The OR is zero only if each of the four values is zero.
        EXPECT_EQ(a | b | c | d, 0);

        f.device.SetReply(IM_ASIO_GET_FORMAT, reply);
        f.MakeHost();
        EXPECT_EQ(f.host->Init(), ASIOFalse);
        double rate = 1;
        EXPECT_EQ(D()->getSampleRate(&rate), ASE_HWMalfunction);
        // Unlike getLatencies, a failed getSampleRate leaves the caller's value as it was.
        EXPECT_EQ(rate, 1);
        ASIOChannelInfo info{};
        EXPECT_EQ(D()->getChannelInfo(&info), ASE_HWMalfunction);
    }
}

TEST_F(AsioHostInterface, InitOpensOnceAndReadsTheFormat) {
    EXPECT_EQ(f.host->Init(), ASIOTrue);
    EXPECT_EQ(f.host->Init(), ASIOTrue); // the pipe is open: nothing more is asked
    EXPECT_EQ(f.device.CountSent(IM_ASIO_GET_FORMAT), 1u);
    EXPECT_EQ(f.device.OpenPipes(), 1);
    f.device.openFails = true;
    // The first host already has its pipe and would return success without opening again, so the
    // refusal needs a new one.
    f.MakeHost();
    f.device.ClearSent();
    EXPECT_EQ(f.host->Init(), ASIOFalse);
    EXPECT_TRUE(f.device.SentIds().empty());
}

TEST_F(AsioHostInterface, RateAboveTheMaximumIsUnknown) {
    f.device.sampleRate = 96000;
    // Init succeeds because the format itself can be read; it is only the rate in it that the
    // driver does not accept.
    ASSERT_EQ(f.host->Init(), ASIOTrue);
    double rate = 0;
    EXPECT_EQ(D()->getSampleRate(&rate), ASE_HWMalfunction);
    f.device.sampleRate = 44100;
    // No second Init is needed: with the rate unknown, getSampleRate asks the device again and
    // picks up the new value.
    EXPECT_EQ(D()->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 44100.0);
}

TEST_F(AsioHostInterface, CanSampleRateTableOfCases) {
    // The comparison is exact, so 48000.5 is refused and not rounded to 48000. No Init is needed
    // for these answers.
    const struct {
        double rate;
        ASIOError expected;
    } cases[] = {{44100, ASE_OK},       {48000, ASE_OK},       {88200, ASE_NoClock},
                 {96000, ASE_NoClock},  {32000, ASE_NoClock},  {0, ASE_NoClock},
                 {-48000, ASE_NoClock}, {48000.5, ASE_NoClock}};
    for (const auto& c : cases) {
        EXPECT_EQ(D()->canSampleRate(c.rate), c.expected) << c.rate;
    }
}

TEST_F(AsioHostInterface, SetSampleRateRefusalsSendNothing) {
    // 44100 is a supported rate, so the refusal comes from the missing current rate and not from
    // the value asked for.
    EXPECT_EQ(D()->setSampleRate(44100), ASE_HWMalfunction); // rate unknown
    ASSERT_EQ(f.host->Init(), ASIOTrue);
    f.device.ClearSent();
    EXPECT_EQ(D()->setSampleRate(88200), ASE_NoClock);
    EXPECT_EQ(D()->setSampleRate(96000), ASE_NoClock);
    EXPECT_EQ(D()->setSampleRate(22050), ASE_NoClock);
    EXPECT_EQ(D()->setSampleRate(48000), ASE_OK); // the rate in use
    EXPECT_TRUE(f.device.SentIds().empty());
}

TEST_F(AsioHostInterface, SetSampleRateSendsTheNewRateAndReadsTheFormatAgain) {
    ASSERT_EQ(f.host->Init(), ASIOTrue);
    f.device.ClearSent();
    EXPECT_EQ(D()->setSampleRate(44100), ASE_OK);
    // The order matters: the driver takes its new rate from the format it reads back, so the read
    // has to follow the set.
    EXPECT_EQ(f.device.SentIds(), (std::vector<uint32_t>{IM_ASIO_SET_FORMAT, IM_ASIO_GET_FORMAT}));
    EXPECT_EQ(f.device.lastSetBits, 24u);
    EXPECT_EQ(f.device.lastSetRate, 44100u);
    double rate = 0;
    EXPECT_EQ(D()->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 44100.0);

    f.device.SetReply(IM_ASIO_SET_FORMAT, Reply::Fail);
    EXPECT_EQ(D()->setSampleRate(48000), ASE_HWMalfunction);
    EXPECT_EQ(D()->getSampleRate(&rate), ASE_OK);
    // A refused change must leave the old rate in force, or the driver and the device would
    // disagree.
    EXPECT_EQ(rate, 44100.0);
}

TEST_F(AsioHostInterface, NoExceptionLeavesTheDriver) {
    ASSERT_EQ(f.host->Init(), ASIOTrue);
    // The host calls through a COM-style interface where an exception must not pass, so it has to
    // come back as an ASIO error.
    f.process.nameThrows = true;
    ASIOChannelInfo info{};
    EXPECT_EQ(D()->getChannelInfo(&info), ASE_NoMemory);
    f.process.traceThrows = true; // a failure is traced
    f.device.SetReply(IM_ASIO_GET_LATENCIES, Reply::Fail);
    int32_t in = 0, out = 0;
    // The throwing trace must not replace the result: the host still gets the error of the failed
    // request.
    EXPECT_EQ(D()->getLatencies(&in, &out), ASE_HWMalfunction);

    // Declared before the host that uses it, so it is destroyed after it; the ports hold only a
    // pointer.
    ThrowingAsioLibrary library(f.device);
    AsioDriverPorts ports = f.Ports();
    ports.library = &library;
    TestAsioHost other(AsioOnConduixDrv::Create(ports));
    EXPECT_EQ(other.Init(), ASIOFalse);
}

} // namespace
