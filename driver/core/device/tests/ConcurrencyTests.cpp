// Requests, closes and removal racing each other. Also run under ThreadSanitizer.
#include <ksim/Threads.h>

#include <atomic>

#include "appcontext/AppContext.h"
#include "device/tests/support/CoreDeviceFixture.h"

namespace {

// Rounds per worker in the parallel and the removal test. In the parallel test it also sets the
// broadcasts: rounds 7, 15, 23, 31 and 39 send one, so each worker makes five.
constexpr int kRounds = 40;

// The parallel and the close test accept these statuses for a parked callback request, since
// timing decides whether it is delivered, refused or cancelled. Only the status is judged here,
// not the data that came with it.
bool IsCallbackOutcome(NTSTATUS status) {
    return status == STATUS_SUCCESS || status == STATUS_INVALID_DEVICE_REQUEST ||
           status == STATUS_CANCELLED;
}

// Each worker touches only the entries of its own index p. The shared vectors are filled before
// the first worker starts and keep their size afterwards, so the workers read them without a lock.
TEST_F(CoreDeviceTest, ParallelRequestsFromSeveralProcessesAreEachAnsweredCorrectly) {
    ASSERT_TRUE(StartDevice());
    constexpr int kProcesses = 4;
    std::vector<std::unique_ptr<ksim::SimProcess>> processes;
    std::vector<std::unique_ptr<simm::Handle>> applications;
    std::vector<std::unique_ptr<simm::Handle>> callbacks;
    std::vector<uint32_t> ids;
    for (int p = 0; p < kProcesses; ++p) {
        processes.push_back(std::make_unique<ksim::SimProcess>("app" + std::to_string(p)));
        applications.push_back(OpenApplication(*processes.back()));
        callbacks.push_back(OpenCallback(*processes.back()));
        ids.push_back(AppId(*applications.back()));
        SendStartSignal(*callbacks.back(), ids.back());
    }
    std::atomic<int> wrong{0};
    {
        // The test relies on the worker destructors at the end of this scope to wait for the
        // threads, because wrong is read right after it.
        std::vector<std::unique_ptr<ksim::SimWorker>> workers;
        for (int p = 0; p < kProcesses; ++p) {
            workers.push_back(std::make_unique<ksim::SimWorker>([&, p] {
                std::vector<std::shared_ptr<ksim::PendingIo>> parked;
                for (int round = 0; round < kRounds; ++round) {
                    if (AppId(*applications[p]) != ids[p])
                        ++wrong;
                    simm::IoResult caps =
                        applications[p]->DeviceIoControl(KX_IOCTL_DEV_CAPS, {}, 156);
                    if (caps.status != STATUS_SUCCESS || caps.information != 156)
                        ++wrong;
                    simm::IoResult ppq = applications[p]->DeviceIoControl(
                        KX_IOCTL_MESSAGE, MakeMessage(IM_AUDIO_GET_PPQ, 12), 16);
                    if (ppq.status != STATUS_SUCCESS || ReadU32(ppq.output, 4) != IM_AUDIO_GET_PPQ)
                        ++wrong;
                    // The request is kept rather than waited for. A later broadcast may answer it,
                    // otherwise it stays parked until the callback handle closes.
                    parked.push_back(SendCallback(*callbacks[p], ids[p]));
                    if (round % 8 == 7)
                        Model()->BroadcastAsioCallback(
                            static_cast<ULONG>(AsioCallbackCode::Heartbeat));
                }
                // Closing comes before the check because requests sent after the last broadcast
                // may still be parked. Once Close returns, each of them must be done with one of
                // the accepted outcomes.
                callbacks[p]->Close();
                for (auto& request : parked) {
                    if (!request->Done() || !IsCallbackOutcome(request->Result().status))
                        ++wrong;
                }
            }));
        }
    }
    EXPECT_EQ(wrong.load(), 0);
}

// Every round opens fresh handles, since both are closed by its end. Twelve callback requests go
// out while the application they belong to is closing, so some may arrive before the close and
// some after it.
TEST_F(CoreDeviceTest, ClosingAnApplicationWhileItsCallbacksParkLosesNoRequest) {
    ASSERT_TRUE(StartDevice());
    for (int round = 0; round < 10; ++round) {
        auto application = OpenApplication(host);
        auto callback = OpenCallback(host);
        const uint32_t id = AppId(*application);
        SendStartSignal(*callback, id);
        // Only the parker appends here, and the main thread reads the vector after the scope that
        // holds both workers has ended.
        std::vector<std::shared_ptr<ksim::PendingIo>> parked;
        {
            ksim::SimWorker parker([&] {
                for (int i = 0; i < 12; ++i)
                    parked.push_back(SendCallback(*callback, id));
            });
            ksim::SimWorker closer([&] { application->Close(); });
        }
        // The callback handle stays open until both workers are finished, as the parker still
        // sends on it. Closing it then has to complete whatever the application's close left
        // parked.
        callback->Close();
        for (auto& request : parked) {
            ASSERT_TRUE(request->Done());
            EXPECT_TRUE(IsCallbackOutcome(request->Result().status))
                << std::hex << request->Result().status;
        }
    }
}

// A cancel and a heartbeat compete for one parked request, 200 times over. Either may win, but the
// result must belong wholly to one of them.
TEST_F(CoreDeviceTest, CancelRacingDeliveryCompletesEachParkedRequestOnce) {
    ASSERT_TRUE(StartDevice());
    auto application = OpenApplication(host);
    auto callback = OpenCallback(host);
    const uint32_t id = AppId(*application);
    SendStartSignal(*callback, id);
    for (int round = 0; round < 200; ++round) {
        // Sent before the two workers exist, so that both the cancel and the broadcast have a
        // request to compete for.
        auto parked = SendCallback(*callback, id);
        {
            ksim::SimWorker canceller([&] { parked->Cancel(); });
            ksim::SimWorker broadcaster([&] {
                Model()->BroadcastAsioCallback(static_cast<ULONG>(AsioCallbackCode::Heartbeat));
            });
        }
        ASSERT_TRUE(parked->Done());
        const simm::IoResult result = parked->Result();
        // Either the whole heartbeat or a cancel without data; nothing in between.
        if (result.status == STATUS_SUCCESS) {
            // A delivered heartbeat is 48 bytes long, with the message id at offset 4 and the
            // callback code at offset 12, just behind the 12-byte header.
            EXPECT_EQ(result.information, 48u);
            EXPECT_EQ(ReadU32(result.output, 4), IM_ASIO_CALLBACK);
            EXPECT_EQ(ReadU32(result.output, 12),
                      static_cast<uint32_t>(AsioCallbackCode::Heartbeat));
        } else {
            EXPECT_EQ(result.status, STATUS_CANCELLED);
            EXPECT_EQ(result.information, 0u);
        }
    }
    // The count must be back at zero after all 200 rounds. A request that left without being
    // counted down would keep it above zero, and one counted down twice would push it below. The
    // application handle is still open here, so its context can be looked up.
    EXPECT_EQ(Model()->AppContexts().FindById(id, false)->ParkedCount(), 0);
}

// What a request racing the removal may end with: answered as in D0, refused because the
// device is going (no such device, invalid state, cancelled by the purge).
bool IsGoneOutcome(NTSTATUS status) {
    return status == STATUS_NO_SUCH_DEVICE || status == STATUS_INVALID_DEVICE_STATE ||
           status == STATUS_CANCELLED;
}

// Three workers keep sending on different paths while a fourth removes the device. Requests on the
// user and the internal path are judged at once, the parked ones after all workers have ended.
TEST_F(CoreDeviceTest, RemovalRacingRequestsCompletesEveryOne) {
    ASSERT_TRUE(StartDevice());
    auto application = OpenApplication(host);
    auto callback = OpenCallback(other);
    auto stranger = OpenApplication(other);
    const uint32_t id = AppId(*stranger);
    SendStartSignal(*callback, id);
    std::atomic<int> wrong{0};
    std::vector<std::shared_ptr<ksim::PendingIo>> parked;
    {
        ksim::SimWorker user([&] {
            for (int i = 0; i < kRounds; ++i) {
                simm::IoResult r = application->DeviceIoControl(KX_IOCTL_DEV_CAPS, {}, 156);
                bool answered = r.status == STATUS_SUCCESS && r.information == 156;
                // A request that was not answered must carry one of the removal statuses and no
                // bytes. A failure that reports data counts as wrong.
                if (!answered && !(IsGoneOutcome(r.status) && r.information == 0))
                    ++wrong;
            }
        });
        ksim::SimWorker internal([&] {
            for (int i = 0; i < kRounds; ++i) {
                simm::IoResult r =
                    device->InternalDeviceControl(KX_IOCTL_MESSAGE, MakeMessage(AVSM_GET_PID, 12),
                                                  16, -5 * ksim::kSimTicksPerSecond);
                bool answered = r.status == STATUS_SUCCESS && r.information != 0 &&
                                ReadU32(r.output, 4) == AVSM_GET_PID;
                if (!answered && !(IsGoneOutcome(r.status) && r.information == 0))
                    ++wrong;
            }
        });
        ksim::SimWorker parker([&] {
            for (int i = 0; i < kRounds; ++i) {
                auto request = SendCallback(*callback, id);
                // Rounds 0, 4, 8 and so on up to 36 cancel their request, ten of the forty. These
                // cancels race the removal as well, and the request is kept for the final check
                // either way.
                if (i % 4 == 0)
                    request->Cancel();
                parked.push_back(request);
            }
        });
        ksim::SimWorker remover([&] { device->Remove(); });
    }
    EXPECT_EQ(wrong.load(), 0);
    for (auto& request : parked) {
        ASSERT_TRUE(request->Done());
        simm::IoResult r = request->Result();
        // Removal may also end a parked request with success, but then it must hold a complete
        // terminate message and not a heartbeat.
        bool terminated = r.status == STATUS_SUCCESS && r.information == sizeof(TerminateMessage) &&
                          ReadU32(r.output, 4) == IM_CALLBACK_TERMINATE;
        bool refused = r.status == STATUS_INVALID_DEVICE_REQUEST && r.information == 0;
        EXPECT_TRUE(terminated || refused || (IsGoneOutcome(r.status) && r.information == 0))
            << std::hex << r.status;
    }
    // The device is reset only after the parked results have been read, and before the three local
    // handles go out of scope at the end of the test.
    device.reset();
}

} // namespace
