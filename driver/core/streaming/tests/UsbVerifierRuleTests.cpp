// The verifier's USB rules: an URB sent again while in flight, a pipe of a replaced setting,
// a transfer buffer shorter than its packets.
#include "ksim/Verifier.h"
#include "streaming/tests/support/StreamingFixture.h"

namespace {

using UsbVerifierRules = StreamingTest;

TEST_F(UsbVerifierRules, AnUrbSentAgainWhileInFlight) {
    ASSERT_TRUE(Start(simm::DeviceGroup::A361));
    ASSERT_EQ(Model()->BeginStreaming(), STATUS_SUCCESS);
    // Created before the misuse, so that the violation falls within the capture's lifetime.
    ksim::SimVerifierCapture capture({ksim::SimCheck::UsbUrbInFlight});
    Model()->SendInFlightUrbAgain();
    RunMs(5);
    EXPECT_EQ(capture.Count(ksim::SimCheck::UsbUrbInFlight), 1u);
    EXPECT_EQ(Model()->EndStreaming(), STATUS_SUCCESS);
}

TEST_F(UsbVerifierRules, APipeOfAReplacedSetting) {
    ASSERT_TRUE(Start(simm::DeviceGroup::A368));
    StreamTestModel* model = Model();
    ASSERT_EQ(model->BeginStreaming(), STATUS_SUCCESS);
    // Keep a copy of the handle: the model's own slot is null once EndStreaming has gone back to
    // setting 0.
    WDFUSBPIPE old = model->IsochOutPipe();
    EXPECT_EQ(model->EndStreaming(), STATUS_SUCCESS);
    EXPECT_EQ(model->IsochOutPipe(), nullptr); // forgotten with its setting
    ksim::SimVerifierCapture capture({ksim::SimCheck::UsbStalePipe});
    // The violation is expected while the request is being formatted, so the count is checked
    // without letting simulated time pass.
    model->SendOutTransferOn(old);
    EXPECT_EQ(capture.Count(ksim::SimCheck::UsbStalePipe), 1u);
}

TEST_F(UsbVerifierRules, ABufferShorterThanItsPackets) {
    ASSERT_TRUE(Start(simm::DeviceGroup::G9646));
    ASSERT_EQ(Model()->BeginStreaming(), STATUS_SUCCESS);
    ksim::SimVerifierCapture capture({ksim::SimCheck::UsbBadTransfer});
    Model()->SendInTransferWithShortBuffer();
    // The transfer is scheduled 100 frames ahead, far beyond these 5 ms, so the rule has to fire
    // before the transfer's start frame is reached.
    RunMs(5);
    EXPECT_EQ(capture.Count(ksim::SimCheck::UsbBadTransfer), 1u);
    EXPECT_EQ(Model()->EndStreaming(), STATUS_SUCCESS);
}

} // namespace
