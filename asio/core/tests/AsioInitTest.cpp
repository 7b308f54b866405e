// init: the device-access library, the device of the driver's family, the
// pipe, the id-3 callback, the capabilities and the format; a failed init
// undoes what it opened.
#include <gtest/gtest.h>

#include <kx/KxMessageIds.h>

#include "AsioDriverFixture.h"

namespace {

using Call = FakeAsioDevice::Call;

// Runs Init against a fake device that records each library call, can fail any chosen step and
// counts open pipes and library users. The tests compare the recorded order, then check that a
// failure or a Release returns those counts to zero. Init goes from loading the library to
// choosing a device, opening its pipe, registering the callback and reading capabilities and
// format, and the undo runs the other way. A failed Init can be followed by another on the same
// host.
class AsioInit : public ::testing::Test {
  protected:
    void SetUp() override { f.MakeHost(); }
    AsioDriverFixture f;
};

// Nothing of a failed init stays open: no pipe, no registration, the
// library's users balanced.
void ExpectNothingOpen(const FakeAsioDevice& device) {
    EXPECT_EQ(device.OpenPipes(), 0);
    EXPECT_FALSE(device.CallbackRegistered());
    EXPECT_EQ(device.LibraryUsers(), 0);
}

TEST_F(AsioInit, OpensTheDeviceInTheLibrarysOrder) {
    ASSERT_EQ(f.host->Init(), ASIOTrue);
    EXPECT_EQ(f.device.Calls(),
              (std::vector<std::string>{"load", "ConduixInit", "ConduixGetDescriptorCount",
                                        "ConduixGetDescriptors", "ConduixOpenPipe",
                                        "ConduixRegisterCallback", "ConduixGetDevCapsSize",
                                        "ConduixGetDevCaps"}));
    // The format request travels over the pipe as a message, so it shows up here and not among the
    // library calls.
    EXPECT_EQ(f.device.SentIds(), std::vector<uint32_t>{IM_ASIO_GET_FORMAT});
    EXPECT_EQ(f.device.LastOpenedId(), 7u);
    EXPECT_TRUE(f.device.CallbackRegistered());
}

TEST_F(AsioInit, ChoosesTheFirstDeviceOfTheFamily) {
    // List order decides among matching devices: 0xC584 comes before 0xC581 and is opened. In the
    // last match 0x1C582 is cut to 0xC582, while 0x9642 and 0xA361 belong to other families.
    const struct {
        std::vector<FakeAsioDevice::Listed> listed;
        bool opens;
        uint32_t id;
    } cases[] = {
        {{{1, 0x9642}, {2, 0xC583}}, true, 2},
        {{{1, 0xC584}, {2, 0xC581}}, true, 1},
        {{{1, 0x9642}, {2, 0xA361}}, false, 0},
        {{{1, 0x1C582}}, true, 1}, // compared on the low 16 bits
        {{}, false, 0},
    };
    for (const auto& c : cases) {
        AsioDriverFixture g;
        g.device.listed = c.listed;
        g.MakeHost();
        EXPECT_EQ(g.host->Init(), c.opens ? ASIOTrue : ASIOFalse);
        if (c.opens) {
            EXPECT_EQ(g.device.LastOpenedId(), c.id);
        } else {
            ExpectNothingOpen(g.device);
        }
    }
}

TEST_F(AsioInit, AnotherFamilysDriverOpensItsOwnDevice) {
    DriverInfoBlock info = kDriverInfo;
    // 0x9641 is not in the list, yet 0x9642 is opened: the match is by family and not by equal
    // ids. The 0xC583 device, which the default driver would take, stands first and is passed
    // over.
    info.productId = 0x9641;
    f.device.listed = {{1, 0xC583}, {2, 0x9642}};
    TestAsioHost host(AsioOnConduixDrv::Create(f.Ports(), &info));
    EXPECT_EQ(host.Init(), ASIOTrue);
    EXPECT_EQ(f.device.LastOpenedId(), 2u);
}

TEST_F(AsioInit, WithoutTheLibraryNothingIsCalled) {
    f.device.loadFails = true;
    EXPECT_EQ(f.host->Init(), ASIOFalse);
    EXPECT_EQ(f.device.Calls(), std::vector<std::string>{"load"});
    EXPECT_EQ(f.host->Release(), 0u);
    // Release must neither clean up nor unload a library that never loaded.
    EXPECT_EQ(f.device.Calls(), std::vector<std::string>{"load"}); // nothing to unload
}

TEST_F(AsioInit, EachFailedStepUndoesWhatWasOpenedAndARetryStartsClean) {
    // Each row fails one step with a given status. GetDescriptors appears with 2 as well as -4, so
    // a positive status counts as a failure too, not just a negative one.
    const struct {
        Call call;
        int32_t status;
    } cases[] = {
        {Call::Init, -400},           {Call::Init, -2},
        {Call::GetDescriptorCount, -1}, {Call::GetDescriptors, 2},
        {Call::GetDescriptors, -4},   {Call::OpenPipe, -103},
        {Call::RegisterCallback, -103}, {Call::GetDevCapsSize, -1},
        {Call::GetDevCaps, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.call) << " " << c.status);
        AsioDriverFixture g;
        g.MakeHost();
        g.device.SetStatus(c.call, c.status);
        EXPECT_EQ(g.host->Init(), ASIOFalse);
        ExpectNothingOpen(g.device);
        // The same host is used again, so anything the failed attempt left behind would show up as
        // a second pipe or library user.
        g.device.SetStatus(c.call, 0);
        EXPECT_EQ(g.host->Init(), ASIOTrue);
        EXPECT_EQ(g.device.OpenPipes(), 1);
        EXPECT_EQ(g.device.LibraryUsers(), 1);
        g.host->Release();
        ExpectNothingOpen(g.device);
        // One unload over both attempts: the failed Init gives up its use of the library but keeps
        // it loaded for the retry.
        EXPECT_EQ(g.device.Unloads(), 1);
    }
}

TEST_F(AsioInit, AFailedFormatReadClosesThePipeAgain) {
    f.device.SetReply(IM_ASIO_GET_FORMAT, FakeAsioDevice::Reply::WrongId);
    EXPECT_EQ(f.host->Init(), ASIOFalse);
    ExpectNothingOpen(f.device);
    auto calls = f.device.Calls();
    // The callback is removed while the pipe is still open, since the call needs the pipe. No
    // unload follows, because the library stays loaded until Release.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"ConduixRegisterCallback(null)", "ConduixClosePipe",
                                        "ConduixCleanup"}));
}

TEST_F(AsioInit, FewerRecordsThanCountedIsAFailure) {
    f.device.listed = {{1, 0xC581}, {2, 0xC583}};
    // The one record that was written is a device of the right family, yet it must not be opened:
    // the short list as a whole is refused.
    f.device.recordsWritten = 1; // the second record stays as the driver left it
    EXPECT_EQ(f.host->Init(), ASIOFalse);
    ExpectNothingOpen(f.device);
    EXPECT_EQ(f.device.LastOpenedId(), 0u);
}

TEST_F(AsioInit, ANullPipeIsAFailure) {
    // A null pipe has to be caught on its own account, or the later steps would run with it.
    f.device.nullPipe = true;
    EXPECT_EQ(f.host->Init(), ASIOFalse);
    ExpectNothingOpen(f.device);
}

TEST_F(AsioInit, ReleaseUndoesASuccessfulInitInReverseOrder) {
    ASSERT_EQ(f.host->Init(), ASIOTrue);
    // The second Init adds no pipe and no library user, so a single Release is enough to undo
    // both.
    ASSERT_EQ(f.host->Init(), ASIOTrue);
    EXPECT_EQ(f.device.OpenPipes(), 1);
    EXPECT_EQ(f.device.LibraryUsers(), 1);
    EXPECT_EQ(f.host->Release(), 0u);
    auto calls = f.device.Calls();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
              (std::vector<std::string>{"ConduixRegisterCallback(null)", "ConduixClosePipe",
                                        "ConduixCleanup", "unload"}));
    EXPECT_EQ(f.device.Cleanups(), 1);
    // The stop request is sent even though the host never started, and just once.
    EXPECT_EQ(f.device.CountSent(IM_ASIO_STOP), 1u);
}

TEST_F(AsioInit, ControlPanelAndBufferSizeNeedADevice) {
    f.device.listed = {};
    EXPECT_EQ(f.host->Init(), ASIOFalse);
    EXPECT_EQ(f.Driver()->controlPanel(), ASE_NotPresent);
    EXPECT_TRUE(f.launcher.commandLines.empty());
    int32_t a, b, c, d;
    // The pointers must be valid here: a null one would give ASE_InvalidParameter and hide the
    // missing device.
    EXPECT_EQ(f.Driver()->getBufferSize(&a, &b, &c, &d), ASE_NotPresent);
}

} // namespace
