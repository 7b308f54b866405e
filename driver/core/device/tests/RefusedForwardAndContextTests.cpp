// Requests that cannot be parked, and handles without an application context: each is
// answered at once with a clear status and leaves the device as it was.
#include <kx/KxInternalRequests.h>
#include <kx/KxIoctl.h>

#include "device/tests/support/AudioDeviceFixture.h"
#include "ksim/Faults.h"

namespace {

constexpr NTSTATUS kRefused = STATUS_INVALID_DEVICE_REQUEST;
constexpr int64_t kTimeout = -50000000;

class RefusedForward : public AudioDeviceTest {
  protected:
    // The faults are cleared before the base fixture takes the device down, so a test that left
    // early on an ASSERT does not leave its fault armed for the removal.
    void TearDown() override {
        ksim::SimFaults::Reset();
        AudioDeviceTest::TearDown();
    }
};

TEST_F(RefusedForward, ParkedRequestsCompleteWithTheQueuesStatus) {
    ASSERT_EQ(avStream->StartDevice(2, 2), STATUS_SUCCESS);
    auto application = OpenApplication(host);
    const uint32_t id = AppId(*application);
    ASSERT_NE(id, 0u);
    SendStartSignal(*application, id);
    // Armed only after the start signal: the first callback is refused anyway, so an earlier fault
    // could not show that a failed forward is what refuses the later one.
    ksim::SimFaults::FailMatching("WdfRequestForwardToIoQueue");
    const simm::IoResult threshold = avStream->Internal(
        KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD, simm::Words({1000}), 0);
    EXPECT_EQ(threshold.status, STATUS_INVALID_DEVICE_STATE);
    const simm::IoResult pointer = avStream->Internal(
        KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER, simm::Words({600}), 0);
    EXPECT_EQ(pointer.status, STATUS_INVALID_DEVICE_STATE);
    auto callback = SendCallback(*application, id);
    ASSERT_TRUE(callback->Wait(kTimeout));
    EXPECT_EQ(callback->Result().status, STATUS_INVALID_DEVICE_STATE);
    // The same handle and id are used again, so a request that now stays pending shows the refused
    // ones left nothing behind that stops parking.
    ksim::SimFaults::Reset();
    // Parking works again.
    auto parked = SendCallback(*application, id);
    Settle();
    EXPECT_FALSE(parked->Done());
    // Closing the handle is what ends the parked request; nothing else in the test completes it,
    // and the wait below would run out.
    application->Close();
    ASSERT_TRUE(parked->Wait(kTimeout));
}

class WithoutContext : public AudioDeviceTest {
  protected:
    // An application handle whose context could not be allocated (the open succeeds).
    std::unique_ptr<simm::Handle> OpenWithoutContext() {
        // The position of the context's allocation is searched for, not assumed: each round fails
        // a different pool allocation. A round counts only when the open succeeds and the handle
        // has no id; a null handle means the fault hit something the open cannot do without.
        for (uint64_t n = 0; n < 64; ++n) {
            ksim::SimFaults::Reset();
            ksim::SimFaults::FailNth(n, "ExAllocatePool2");
            std::unique_ptr<simm::Handle> handle = OpenApplication(host);
            // Cleared before AppId runs, so that an id of 0 comes from the missing context and not
            // from a fault in the query itself.
            ksim::SimFaults::Reset();
            if (handle != nullptr && AppId(*handle) == 0)
                return handle;
            // This handle did get a context, so it is closed before the next round opens another.
            if (handle != nullptr)
                handle->Close();
        }
        return nullptr;
    }
    void TearDown() override {
        ksim::SimFaults::Reset();
        AudioDeviceTest::TearDown();
    }
};

TEST_F(WithoutContext, HandlersThatNeedTheContextRefuse) {
    std::unique_ptr<simm::Handle> handle = OpenWithoutContext();
    ASSERT_NE(handle, nullptr);
    struct Case {
        uint32_t id;
        std::vector<uint8_t> payload;
        size_t outputLength;
    };
    const Case cases[] = {
        {IM_ASIO_GET_SHARED_BUFFER, {}, 24}, {IM_ASIO_SHARED_BUFFER_READY, {}, 0},
        {IM_ASIO_START, {}, 0},              {IM_ASIO_STOP, {}, 0},
        {IM_BLOCK_AUDIO, {}, 0},             {IM_SIMULATE_CALLBACK, simm::Words({16, 3, 0, 0}), 0},
    };
    for (const Case& c : cases) {
        const simm::IoResult result = Send(*handle, c.id, c.payload, c.outputLength);
        EXPECT_EQ(result.status, kRefused) << c.id;
        EXPECT_EQ(result.information, 0u) << c.id;
    }
    // Nothing was claimed or blocked: another application still gets the client.
    EXPECT_FALSE(Audio()->AudioBlocked());
    // Attaching needs the client to be free, so this fails if one of the refused requests had
    // claimed it.
    auto peer = AttachedHost({{0}, {0}, 64, 24, 48000});
    EXPECT_EQ(peer->Start(), STATUS_SUCCESS);
    EXPECT_EQ(peer->Stop(), STATUS_SUCCESS);
    handle->Close();
}

} // namespace
