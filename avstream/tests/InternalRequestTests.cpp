// Synchronous and asynchronous internal requests against a scripted lower device.
#include <kx/KxAvStreamMessages.h>
#include <kx/KxIoctl.h>

#include "requests/InternalRequests.h"
#include "ksim/Faults.h"
#include "support/AvStreamFixture.h"

namespace {

using Kind = simm::LowerDeviceDouble::Kind;
constexpr ULONG kCode = KX_INTERNAL_IOCTL_NO_OPERATION;

struct RequestTest : ::testing::Test {
    ksim::SimClockScope clock;
    ksim::SimDeviceStack stack;
    std::unique_ptr<simm::LowerDeviceDouble> lower = simm::LowerDeviceDouble::Attach(stack.Pdo());
    KSDEVICE device{};
    KEVENT event;
    void SetUp() override {
        device.NextDeviceObject = lower->Object();
        KeInitializeEvent(&event, NotificationEvent, FALSE);
    }
    void TearDown() override {
        lower->Drain();
        lower.reset();
        EXPECT_EQ(ksim::SimIoManager::LiveIrps(), 0u);
    }
    NTSTATUS Send(std::vector<uint8_t>& out, ULONG_PTR* information) {
        uint8_t input[4] = {1, 2, 3, 4};
        return SendInternalRequest(&device, &event, kCode, input, sizeof(input), out.data(),
                                   static_cast<ULONG>(out.size()), information);
    }
};

TEST_F(RequestTest, ImmediateAndPendingCompletionAgree) {
    auto answer = simm::LowerDeviceDouble::Reply(Kind::Immediate, STATUS_SUCCESS, {9, 8, 7, 6});
    lower->SetCodeAnswer(kCode, answer);
    std::vector<uint8_t> immediate(8, 0), pending(8, 0);
    ULONG_PTR first = 0, second = 0;
    EXPECT_EQ(Send(immediate, &first), STATUS_SUCCESS);

    answer.kind = Kind::LateAt;
    answer.at = ksim::SimClock::Now() + ksim::kSimTicksPerSecond;
    lower->SetCodeAnswer(kCode, answer);
    EXPECT_EQ(Send(pending, &second), STATUS_SUCCESS);
    EXPECT_EQ(first, 4u);
    EXPECT_EQ(second, 4u);
    EXPECT_EQ(immediate, pending);
    EXPECT_EQ(immediate[0], 9);
}

TEST_F(RequestTest, FailureStatusPassesThroughAndNoReplyIsReported) {
    lower->SetCodeAnswer(kCode, simm::LowerDeviceDouble::Reply(Kind::Immediate, STATUS_DEVICE_NOT_READY, {1, 2}));
    std::vector<uint8_t> out(8, 0);
    ULONG_PTR information = 77;
    EXPECT_EQ(Send(out, &information), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(information, 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(8, 0));
}

TEST_F(RequestTest, NeverCompletedTimesOutAfterFiveSeconds) {
    lower->SetCodeAnswer(kCode, simm::LowerDeviceDouble::Reply(Kind::UntilCancel));
    std::vector<uint8_t> out(8, 0);
    const int64_t before = ksim::SimClock::Now();
    ULONG_PTR information;
    EXPECT_EQ(Send(out, &information), STATUS_IO_TIMEOUT);
    EXPECT_EQ(ksim::SimClock::Now() - before, 5 * ksim::kSimTicksPerSecond);
    EXPECT_EQ(lower->Held(), 0u);
}

TEST_F(RequestTest, CancelIgnoredUntilTwentySecondsIsWaitedFor) {
    auto answer = simm::LowerDeviceDouble::Reply(Kind::LateAt, STATUS_SUCCESS, {5, 5, 5, 5, 5, 5, 5, 5});
    answer.at = ksim::SimClock::Now() + 20 * ksim::kSimTicksPerSecond;
    lower->SetCodeAnswer(kCode, answer);
    std::vector<uint8_t> out(8, 0);
    const int64_t before = ksim::SimClock::Now();
    ULONG_PTR information = 0;
    EXPECT_EQ(Send(out, &information), STATUS_IO_TIMEOUT);
    // The send returned only once the lower driver had let go of the request.
    EXPECT_EQ(ksim::SimClock::Now() - before, 20 * ksim::kSimTicksPerSecond);
    EXPECT_EQ(information, 0u);
    EXPECT_EQ(ksim::SimIoManager::LiveIrps(), 0u);
}

TEST_F(RequestTest, NoDeviceOrNoRequestSendsNothing) {
    std::vector<uint8_t> out(8, 0);
    ULONG_PTR information;
    EXPECT_EQ(SendInternalRequest(nullptr, &event, kCode, nullptr, 0, out.data(), 8, &information),
              STATUS_INVALID_DEVICE_REQUEST);
    KSDEVICE orphan{};
    EXPECT_EQ(SendInternalRequest(&orphan, &event, kCode, nullptr, 0, out.data(), 8, &information),
              STATUS_INVALID_DEVICE_REQUEST);
    ksim::SimFaults::FailMatching("IoBuildDeviceIoControlRequest");
    EXPECT_EQ(Send(out, &information), STATUS_INVALID_DEVICE_REQUEST);
    ksim::SimFaults::Reset();
    EXPECT_EQ(lower->Received(kCode), 0u);
}

struct AsyncRecord {
    int calls = 0;
    NTSTATUS last = STATUS_SUCCESS;
};

void OnAsyncDone(PVOID context, NTSTATUS status, ULONG_PTR, PVOID) {
    auto* record = static_cast<AsyncRecord*>(context);
    record->calls++;
    record->last = status;
}

TEST_F(RequestTest, AsyncFailedOrCancelledLeavesTheCounterAsItWas) {
    KxAsyncSender sender;
    AsyncRecord record;
    KxAsyncSenderInit(&sender, OnAsyncDone, &record);

    lower->SetCodeAnswer(kCode, simm::LowerDeviceDouble::Reply(Kind::Immediate, STATUS_DEVICE_NOT_READY));
    EXPECT_EQ(SendAsyncRequest(&sender, &device, kCode, nullptr, 0, nullptr, 0),
              STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(KxAsyncSenderOutstanding(&sender), 0);
    EXPECT_EQ(record.calls, 1);

    lower->SetCodeAnswer(kCode, simm::LowerDeviceDouble::Reply(Kind::UntilCancel));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SendAsyncRequest(&sender, &device, kCode, nullptr, 0, nullptr, 0), STATUS_PENDING);
    EXPECT_EQ(KxAsyncSenderOutstanding(&sender), 3);
    KxAsyncSenderCancelAll(&sender);
    EXPECT_EQ(KxAsyncSenderOutstanding(&sender), 0);
    EXPECT_EQ(record.calls, 4);
    EXPECT_EQ(record.last, STATUS_CANCELLED);
}

TEST_F(RequestTest, AsyncSenderListsAtMostSixteen) {
    KxAsyncSender sender;
    AsyncRecord record;
    KxAsyncSenderInit(&sender, OnAsyncDone, &record);
    lower->SetCodeAnswer(kCode, simm::LowerDeviceDouble::Reply(Kind::UntilCancel));
    for (ULONG i = 0; i < kMaxOutstandingRequests; ++i)
        ASSERT_EQ(SendAsyncRequest(&sender, &device, kCode, nullptr, 0, nullptr, 0), STATUS_PENDING);
    EXPECT_EQ(SendAsyncRequest(&sender, &device, kCode, nullptr, 0, nullptr, 0),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(KxAsyncSenderOutstanding(&sender), 16);
    KxAsyncSenderCancelAll(&sender);
    EXPECT_EQ(KxAsyncSenderOutstanding(&sender), 0);
}

TEST_F(RequestTest, AsyncCompletionOnSuccess) {
    KxAsyncSender sender;
    AsyncRecord record;
    KxAsyncSenderInit(&sender, OnAsyncDone, &record);
    lower->SetCodeAnswer(kCode, simm::LowerDeviceDouble::Reply(Kind::Pending));
    EXPECT_EQ(SendAsyncRequest(&sender, &device, kCode, nullptr, 0, nullptr, 0), STATUS_PENDING);
    EXPECT_EQ(KxAsyncSenderOutstanding(&sender), 1);
    lower->CompleteHeld(STATUS_SUCCESS);
    EXPECT_EQ(KxAsyncSenderOutstanding(&sender), 0);
    EXPECT_EQ(record.last, STATUS_SUCCESS);
}

} // namespace
