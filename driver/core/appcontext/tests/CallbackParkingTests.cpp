// Parking of KX_IOCTL_CALLBACK requests and the deliveries into them.
#include <future>

#include "appcontext/AppContext.h"
#include "device/tests/support/CoreDeviceFixture.h"
#include "ksim/EventHooks.h"

namespace {

class CallbackParking : public CoreDeviceTest {
  protected:
    void SetUp() override {
        CoreDeviceTest::SetUp();
        ASSERT_TRUE(StartDevice());
        application = OpenApplication(host);
        callback = OpenCallback(host);
        ASSERT_TRUE(application && callback);
        id = AppId(*application);
        ASSERT_NE(id, 0u);
    }
    void TearDown() override {
        callback.reset();
        application.reset();
        CoreDeviceTest::TearDown();
    }
    // Parks count requests after the start signal; all must stay pending.
    std::vector<std::shared_ptr<ksim::PendingIo>> Park(size_t count, size_t outputLength = 48) {
        std::vector<std::shared_ptr<ksim::PendingIo>> parked;
        for (size_t i = 0; i < count; ++i) {
            parked.push_back(SendCallback(*callback, id, outputLength));
            EXPECT_FALSE(parked.back()->Done()) << "request " << i;
        }
        return parked;
    }
    AppContext* Context() { return Model()->AppContexts().FindById(id, false); }

    std::unique_ptr<simm::Handle> application;
    std::unique_ptr<simm::Handle> callback;
    uint32_t id = 0;
};

TEST_F(CallbackParking, FirstRequestIsRefusedAsTheStartSignalAndTheSecondWaits) {
    simm::IoResult first = callback->DeviceIoControl(KX_IOCTL_CALLBACK, MakeIdInput(id), 48);
    EXPECT_EQ(first.status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(first.information, 0u);
    auto second = SendCallback(*callback, id);
    EXPECT_FALSE(second->Done());
    EXPECT_EQ(Context()->ParkedCount(), 1);
}

TEST_F(CallbackParking, EightParkAndTheNinthIsRefused) {
    SendStartSignal(*callback, id);
    auto parked = Park(kMaxParkedRequests);
    simm::IoResult ninth = callback->DeviceIoControl(KX_IOCTL_CALLBACK, MakeIdInput(id), 48);
    EXPECT_EQ(ninth.status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(Context()->ParkedCount(), 8);
}

struct RefusedIdCase {
    const char* name;
    std::vector<uint8_t> input;
};

TEST_F(CallbackParking, RequestsNamingNoOpenApplicationAreRefused) {
    SendStartSignal(*callback, id);
    const std::vector<std::vector<uint8_t>> inputs = {
        MakeIdInput(0), MakeIdInput(id + 1), MakeIdInput(1000), {0x20, 0x00}, {}};
    for (const auto& input : inputs) {
        simm::IoResult result = callback->DeviceIoControl(KX_IOCTL_CALLBACK, input, 48);
        EXPECT_EQ(result.status, STATUS_INVALID_DEVICE_REQUEST) << input.size();
    }
    EXPECT_EQ(Context()->ParkedCount(), 0);
}

TEST_F(CallbackParking, OnlyTheOpeningProcessMayParkForItsId) {
    auto stranger = OpenCallback(other);
    for (int i = 0; i < 3; ++i) {
        simm::IoResult result = stranger->DeviceIoControl(KX_IOCTL_CALLBACK, MakeIdInput(id), 48);
        EXPECT_EQ(result.status, STATUS_INVALID_DEVICE_REQUEST);
    }
    // The stranger neither used up the start signal nor parked anything.
    SendStartSignal(*callback, id);
    auto parked = Park(kMaxParkedRequests);
    EXPECT_EQ(Context()->ParkedCount(), 8);
}

TEST_F(CallbackParking, BroadcastReachesOnlyContextsWithAParkedRequest) {
    auto secondApplication = OpenApplication(other);
    uint32_t secondId = AppId(*secondApplication);
    SendStartSignal(*callback, id);
    auto parked = Park(1);

    Model()->BroadcastAsioCallback(static_cast<ULONG>(AsioCallbackCode::FormatChanged));
    ASSERT_TRUE(parked[0]->Done());
    simm::IoResult result = parked[0]->Result();
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    ASSERT_EQ(result.information, sizeof(AsioCallbackMessage));
    EXPECT_EQ(ReadU32(result.output, 0), 48u);
    EXPECT_EQ(ReadU32(result.output, 4), IM_ASIO_CALLBACK);
    EXPECT_EQ(ReadU32(result.output, 8), 0u);
    EXPECT_EQ(ReadU32(result.output, 12), 6u);
    for (size_t offset = 16; offset < 48; offset += 4)
        EXPECT_EQ(ReadU32(result.output, offset), 0u) << offset;

    // The other application missed it: a request it parks later waits.
    auto otherCallback = OpenCallback(other);
    SendStartSignal(*otherCallback, secondId);
    auto later = SendCallback(*otherCallback, secondId);
    EXPECT_FALSE(later->Done());
}

TEST_F(CallbackParking, ResetBroadcastCountsAResetRequest) {
    Model()->RequestReset();
    Model()->RequestReset();
    EXPECT_EQ(Model()->Statistics().resetRequests, 2u);
}

TEST_F(CallbackParking, AParkedRequestExpiresAfterFiveSecondsWithoutWork) {
    SendStartSignal(*callback, id);
    auto parked = Park(2);
    ksim::SimClock::AdvanceMs(4900);
    EXPECT_FALSE(parked[0]->Done());
    ksim::SimClock::AdvanceMs(200);
    ASSERT_TRUE(parked[0]->Done());
    EXPECT_EQ(parked[0]->Result().status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(parked[0]->Result().information, 0u);
    EXPECT_FALSE(parked[1]->Done()) << "one request per idle period";
    ksim::SimClock::AdvanceMs(5000);
    EXPECT_TRUE(parked[1]->Done());
}

TEST_F(CallbackParking, DeviceGoingAwayDeliversTheTerminateMessage) {
    SendStartSignal(*callback, id);
    auto parked = Park(1);
    ASSERT_EQ(device->Sleep(), STATUS_SUCCESS);
    ASSERT_TRUE(parked[0]->Done());
    simm::IoResult result = parked[0]->Result();
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    ASSERT_EQ(result.information, sizeof(TerminateMessage));
    EXPECT_EQ(ReadU32(result.output, 0), 12u);
    EXPECT_EQ(ReadU32(result.output, 4), IM_CALLBACK_TERMINATE);
    EXPECT_EQ(ReadU32(result.output, 8), 1u);
}

// A real power-down holds new requests in the power-managed queue, so the window in which
// a request is parked while the context goes away is reached on the context itself.
TEST_F(CallbackParking, TerminateWaitsUpToOneSecondForARequestToBeParked) {
    SendStartSignal(*callback, id);
    Context()->SetGoingAway(true);
    ksim::SimClock::AdvanceMs(450);
    auto parked = SendCallback(*callback, id);
    ASSERT_TRUE(parked->Wait(ksim::kSimTicksPerSecond));
    EXPECT_EQ(ReadU32(parked->Result().output, 4), IM_CALLBACK_TERMINATE);
}

TEST_F(CallbackParking, EveryRequestParkedWhileGoingAwayGetsTheTerminateMessage) {
    SendStartSignal(*callback, id);
    Context()->SetGoingAway(true);
    ksim::SimClock::AdvanceMs(1500);
    for (int i = 0; i < 3; ++i) {
        auto parked = SendCallback(*callback, id);
        ASSERT_TRUE(parked->Wait(ksim::kSimTicksPerSecond));
        EXPECT_EQ(ReadU32(parked->Result().output, 4), IM_CALLBACK_TERMINATE);
        EXPECT_EQ(ReadU32(parked->Result().output, 8), 1u);
    }
}

// The thread has taken the wake of a request parked in D0 and not yet looked at the
// device's state when the device goes away: that going-away is told once, not once for
// the park's wake and again for its own.
TEST_F(CallbackParking, GoingAwayWhileTheThreadTakesAParkWakeIsToldOnce) {
    SendStartSignal(*callback, id);
    AppContext* context = Context();
    // Held on the context thread right after it cleared its wake event.
    auto cleared = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    ksim::SimEventHooks::AfterNextClear(context, [cleared, released] {
        cleared->set_value();
        released.wait();
    });
    auto parked = Park(2);
    std::future<void> held = cleared->get_future();
    bool reached = held.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    context->SetGoingAway(true);
    release->set_value();
    ASSERT_TRUE(reached) << "the context thread never took the park's wake";

    ASSERT_TRUE(parked[0]->Wait(ksim::kSimTicksPerSecond));
    EXPECT_EQ(parked[0]->Result().status, STATUS_SUCCESS);
    EXPECT_EQ(ReadU32(parked[0]->Result().output, 4), IM_CALLBACK_TERMINATE);
    ksim::SimClock::AdvanceMs(1500);
    EXPECT_FALSE(parked[1]->Done()) << "a second terminate for the same going-away";
    EXPECT_EQ(context->ParkedCount(), 1);
}

TEST_F(CallbackParking, BackInD0ParkedRequestsWaitAgain) {
    SendStartSignal(*callback, id);
    ASSERT_EQ(device->Sleep(), STATUS_SUCCESS);
    ASSERT_EQ(device->Resume(), STATUS_SUCCESS);
    auto parked = SendCallback(*callback, id);
    ksim::SimClock::AdvanceMs(1000);
    EXPECT_FALSE(parked->Done());
}

TEST_F(CallbackParking, ClosingTheCallbackHandleCancelsWhatItParked) {
    SendStartSignal(*callback, id);
    auto parked = Park(3);
    callback->Close();
    for (auto& request : parked) {
        ASSERT_TRUE(request->Done());
        EXPECT_EQ(request->Result().status, STATUS_CANCELLED);
    }
    EXPECT_EQ(Context()->ParkedCount(), 0);
}

TEST_F(CallbackParking, ClosingOneCallbackHandleLeavesAnotherHandlesRequestsParked) {
    auto secondCallback = OpenCallback(host);
    SendStartSignal(*callback, id);
    auto closing = Park(2);
    std::vector<std::shared_ptr<ksim::PendingIo>> staying;
    for (int i = 0; i < 2; ++i)
        staying.push_back(SendCallback(*secondCallback, id));
    callback->Close();
    for (auto& request : closing) {
        ASSERT_TRUE(request->Done());
        EXPECT_EQ(request->Result().status, STATUS_CANCELLED);
    }
    for (auto& request : staying)
        EXPECT_FALSE(request->Done());
    EXPECT_EQ(Context()->ParkedCount(), 2);
    Model()->BroadcastAsioCallback(static_cast<ULONG>(AsioCallbackCode::Heartbeat));
    ASSERT_TRUE(staying[0]->Done());
    EXPECT_EQ(staying[0]->Result().status, STATUS_SUCCESS);
}

TEST_F(CallbackParking, ACancelledRequestLeavesItsPlaceFree) {
    SendStartSignal(*callback, id);
    auto parked = Park(kMaxParkedRequests);
    parked[3]->Cancel();
    ASSERT_TRUE(parked[3]->Wait(0));
    EXPECT_EQ(parked[3]->Result().status, STATUS_CANCELLED);
    EXPECT_EQ(Context()->ParkedCount(), 7);
    auto replacement = SendCallback(*callback, id);
    EXPECT_FALSE(replacement->Done());
}

TEST_F(CallbackParking, EndingTheProcessCancelsItsParkedRequests) {
    SendStartSignal(*callback, id);
    auto parked = Park(2);
    ksim::SimFramework::EndProcess(host);
    for (auto& request : parked) {
        ASSERT_TRUE(request->Wait(0));
        EXPECT_EQ(request->Result().status, STATUS_CANCELLED);
    }
}

TEST_F(CallbackParking, ClosingTheApplicationCompletesEveryParkedRequest) {
    SendStartSignal(*callback, id);
    auto parked = Park(3);
    application->Close();
    for (auto& request : parked) {
        ASSERT_TRUE(request->Done());
        EXPECT_EQ(request->Result().status, STATUS_INVALID_DEVICE_REQUEST);
        EXPECT_EQ(request->Result().information, 0u);
    }
    simm::IoResult afterClose = callback->DeviceIoControl(KX_IOCTL_CALLBACK, MakeIdInput(id), 48);
    EXPECT_EQ(afterClose.status, STATUS_INVALID_DEVICE_REQUEST);
}

enum class Delivery { AsioCallback, Terminate };

struct DeliveryCase {
    const char* name;
    Delivery delivery;
    size_t outputLength; // of the parked request
    NTSTATUS status;
    ULONG_PTR information;
};

std::ostream& operator<<(std::ostream& os, const DeliveryCase& c) {
    return os << c.name;
}

const DeliveryCase kDeliveryCases[] = {
    {"AsioCallbackFitsExactly", Delivery::AsioCallback, 48, STATUS_SUCCESS, 48},
    {"AsioCallbackIntoALargerBuffer", Delivery::AsioCallback, 256, STATUS_SUCCESS, 48},
    {"AsioCallbackOneByteShort", Delivery::AsioCallback, 47, STATUS_INVALID_DEVICE_REQUEST, 0},
    {"AsioCallbackWithoutOutput", Delivery::AsioCallback, 0, STATUS_INVALID_DEVICE_REQUEST, 0},
    {"TerminateFitsExactly", Delivery::Terminate, 12, STATUS_SUCCESS, 12},
    {"TerminateIntoALargerBuffer", Delivery::Terminate, 48, STATUS_SUCCESS, 12},
    // The retrieval's own status for a buffer under the message.
    {"TerminateOneByteShort", Delivery::Terminate, 11, STATUS_BUFFER_TOO_SMALL, 0},
    {"TerminateWithoutOutput", Delivery::Terminate, 0, STATUS_BUFFER_TOO_SMALL, 0},
};

class CallbackDelivery : public CallbackParking,
                         public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(CallbackDelivery, WritesTheWholeMessageOrCompletesWithoutData) {
    const DeliveryCase& c = GetParam();
    SendStartSignal(*callback, id);
    auto parked = Park(1, c.outputLength);
    if (c.delivery == Delivery::AsioCallback) {
        Model()->BroadcastAsioCallback(static_cast<ULONG>(AsioCallbackCode::FormatChanged));
    } else {
        ASSERT_EQ(device->Sleep(), STATUS_SUCCESS);
    }
    ASSERT_TRUE(parked[0]->Wait(ksim::kSimTicksPerSecond));
    simm::IoResult result = parked[0]->Result();
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.information, c.information);
    if (c.information != 0) {
        EXPECT_EQ(ReadU32(result.output, 0), c.information);
        EXPECT_EQ(ReadU32(result.output, 4),
                  c.delivery == Delivery::AsioCallback ? IM_ASIO_CALLBACK : IM_CALLBACK_TERMINATE);
    }
    EXPECT_EQ(Context()->ParkedCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CallbackDelivery, ::testing::ValuesIn(kDeliveryCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
