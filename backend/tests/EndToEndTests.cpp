// The backend on the driver core: open, requests, callbacks, removal, close.
#include <gtest/gtest.h>

#include <cstring>

#include "support/BackendMachineFixture.h"

namespace {

// Follows the order the backend needs: Init opens the handles, GetAppId fetches the id, and
// EnableCallbacks starts the thread that sends it.
TEST_F(BackendMachineTest, OpensAndReadsTheDriversCapabilitiesAndApplicationId) {
    ASSERT_EQ(api.Init(&descriptor), 0);
    ASSERT_EQ(api.GetAppId(&descriptor, &appId), 0);
    EXPECT_GE(appId, 32u);
    EXPECT_LE(appId, 255u);
    ASSERT_EQ(api.EnableCallbacks(&descriptor, appId), 0);
    EXPECT_EQ(api.EnableCallbacks(&descriptor, appId), 0) << "a second enable starts nothing";

    // Larger than the 156-byte record on purpose, which GetDevCaps accepts. The 0xEE fill cannot
    // pass for the driver's answer.
    uint8_t caps[200];
    std::memset(caps, 0xEE, sizeof caps);
    ASSERT_EQ(api.GetDevCaps(&descriptor, caps, sizeof caps), 0);
    CapabilitiesRecord record;
    std::memcpy(&record, caps, sizeof record);
    EXPECT_EQ(record.size, 156u);
    EXPECT_TRUE(HasCapability(record, IM_ASIO_CALLBACK));
    EXPECT_TRUE(HasCapability(record, IM_AUDIO_GET_PPQ));
    EXPECT_FALSE(HasCapability(record, IM_GET_DRIVER_VERSION));
    EXPECT_EQ(std::memcmp(&record, &Model()->capabilities, sizeof record), 0);
    // Both handles are open and callbacks were enabled twice, yet the count stays at 1.
    EXPECT_EQ(Model()->AppContexts().Count(false), 1u);
}

TEST_F(BackendMachineTest, AMessageGetsItsReply) {
    ASSERT_EQ(Open(), 0);
    uint8_t buffer[16] = {};
    const MessageHeader request{12, IM_AUDIO_GET_PPQ, 0};
    std::memcpy(buffer, &request, sizeof request);
    // Starts at 99 so that a count left unwritten would show.
    uint32_t returned = 99;
    // Request and reply share one buffer: 12 bytes go in and the 16-byte reply overwrites them.
    ASSERT_EQ(api.Message(&descriptor, buffer, buffer, sizeof buffer, &returned), 0);
    EXPECT_EQ(returned, 16u);
    MessageHeader reply;
    std::memcpy(&reply, buffer, sizeof reply);
    EXPECT_EQ(reply.size, 16u);
    EXPECT_EQ(reply.id, IM_AUDIO_GET_PPQ);

    const MessageHeader start{12, IM_ASIO_START, 0};
    EXPECT_EQ(api.Message(&descriptor, &start, nullptr, 0, &returned), 0);
    EXPECT_EQ(returned, 0u);
    const MessageHeader refused{12, IM_GET_DRIVER_VERSION, 0};
    EXPECT_EQ(api.Message(&descriptor, &refused, buffer, sizeof buffer, &returned), -1);
}

TEST_F(BackendMachineTest, ACallbackIsDeliveredByTheParkedRequest) {
    ASSERT_EQ(Open(), 0);
    CallbackSink sink;
    ASSERT_EQ(api.RegisterCallback(&descriptor, &CallbackSink::Receive, &sink, IM_ASIO_CALLBACK, 0),
              0);
    // The driver's capabilities do not list this id, so its registration is refused with a status
    // of its own.
    EXPECT_EQ(api.RegisterCallback(&descriptor, &CallbackSink::Receive, &sink,
                                   IM_GET_DRIVER_VERSION, 0),
              -3);
    // Waiting for the parked request makes sure that the message completes a request the thread
    // has already sent.
    ASSERT_TRUE(WaitUntilParked());
    const AsioCallbackMessage notice = MakeAsioCallbackMessage(AsioCallbackCode::LatenciesChanged);
    ASSERT_EQ(Simulate(&notice, sizeof notice), 0);
    ASSERT_TRUE(sink.WaitFor(1));
    const auto messages = sink.Messages();
    ASSERT_EQ(messages[0].size(), 48u);
    EXPECT_EQ(std::memcmp(messages[0].data(), &notice, sizeof notice), 0);
}

// HandleCallbackMessage turns a terminate message with the going-away flag into a reset request
// and then ends the loop. The test expects both effects: a 48-byte reset at the host and a
// finished thread.
TEST_F(BackendMachineTest, SurpriseRemovalGivesAResetRequestAndEndsTheThread) {
    ASSERT_EQ(Open(), 0);
    CallbackSink sink;
    ASSERT_EQ(api.RegisterCallback(&descriptor, &CallbackSink::Receive, &sink, IM_ASIO_CALLBACK, 0),
              0);
    ConduixDevice* object = BackendObject();
    ASSERT_TRUE(WaitUntilParked());
    RemoveDevice(/*surprise=*/true);
    ASSERT_TRUE(sink.WaitFor(1));
    const AsioCallbackMessage reset = MakeAsioCallbackMessage(AsioCallbackCode::ResetRequest);
    ASSERT_EQ(sink.Messages()[0].size(), 48u);
    EXPECT_EQ(std::memcmp(sink.Messages()[0].data(), &reset, sizeof reset), 0);
    EXPECT_TRUE(object->WaitCallbackThreadEnd(20000));
    object->Release();
    // The export has to send a message to the driver, which fails now. Cleanup needs no answer
    // from the device and still succeeds.
    EXPECT_EQ(api.SurpriseRemoval(&descriptor), -1) << "the device is gone";
    EXPECT_EQ(api.Cleanup(&descriptor), 0);
}

TEST_F(BackendMachineTest, SurpriseRemovalExportReachesTheAsioRegistration) {
    ASSERT_EQ(Open(), 0);
    CallbackSink sink;
    ASSERT_EQ(api.RegisterCallback(&descriptor, &CallbackSink::Receive, &sink, IM_ASIO_CALLBACK, 0),
              0);
    ASSERT_TRUE(WaitUntilParked());
    // Sends 60 bytes, a 12-byte header around the 48-byte reset request; the registration receives
    // only the inner message, whose code is 1.
    ASSERT_EQ(api.SurpriseRemoval(&descriptor), 0);
    ASSERT_TRUE(sink.WaitFor(1));
    AsioCallbackMessage received;
    std::memcpy(&received, sink.Messages()[0].data(), sizeof received);
    EXPECT_EQ(received.code, 1u);
    EXPECT_EQ(api.Cleanup(&descriptor), 0);
}

TEST_F(BackendMachineTest, CleanupLeavesNothingOpen) {
    ASSERT_EQ(Open(), 0);
    ConduixDevice* object = BackendObject();
    EXPECT_TRUE(object->CallbackThreadRunning());
    EXPECT_EQ(api.Cleanup(&descriptor), 0);
    EXPECT_FALSE(object->CallbackThreadRunning());
    // Given back before the handles are counted, so that no reference of the test's own is left
    // when the leftovers are checked.
    object->Release();
    EXPECT_EQ(io->OpenHandles(), 0u);
    EXPECT_EQ(Model()->AppContexts().Count(false), 0u);
    EXPECT_EQ(api.GetAppId(&descriptor, &appId), -1) << "the object is gone";
}

TEST_F(BackendMachineTest, NoCallbackThreadWithoutAnApplicationId) {
    ASSERT_EQ(api.Init(&descriptor), 0);
    ConduixDevice* object = BackendObject();
    // Succeeds without starting a thread: CanWaitCallbacks refuses id 0, and GetAppId, which would
    // have stored a real one, is not called here.
    EXPECT_EQ(api.EnableCallbacks(&descriptor, 0), 0);
    EXPECT_FALSE(object->CallbackThreadRunning()) << "the driver would refuse id 0 for ever";
    object->Release();
}

TEST_F(BackendMachineTest, AnInterfacePathTooLongForTheCallbackNameFailsTheOpen) {
    std::u16string path(kSimInterfacePath);
    // Pads the path to 234 characters. With the 22 of the callback name and a terminator that
    // makes 257, one more than the 256 available; a path of 233 would just fit.
    path.append(256 - 22 - path.size(), u'x'); // with the callback name: 256 without terminator
    io->AddDevice(path, device.get());
    descriptor = MakeBackendDescriptor(3, kTestModelProductId, path.c_str());
    EXPECT_EQ(api.Init(&descriptor), -1);
    const MessageHeader start{12, IM_ASIO_START, 0};
    // Init returns at the length check without closing the device handle it opened before, so a
    // message still gets through until Cleanup.
    EXPECT_EQ(api.Message(&descriptor, &start, nullptr, 0, nullptr), 0)
        << "the device handle opened; only the callback path failed";
    EXPECT_EQ(api.Cleanup(&descriptor), 0);
}

} // namespace
