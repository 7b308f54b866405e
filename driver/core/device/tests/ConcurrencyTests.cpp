// Requests, closes and removal racing each other. Also run under ThreadSanitizer.
#include <ksim/Threads.h>

#include <atomic>

#include "appcontext/AppContext.h"
#include "device/tests/support/CoreDeviceFixture.h"

namespace {

constexpr int kRounds = 40;

bool IsCallbackOutcome(NTSTATUS status) {
    return status == STATUS_SUCCESS || status == STATUS_INVALID_DEVICE_REQUEST ||
           status == STATUS_CANCELLED;
}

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
                    parked.push_back(SendCallback(*callbacks[p], ids[p]));
                    if (round % 8 == 7)
                        Model()->BroadcastAsioCallback(
                            static_cast<ULONG>(AsioCallbackCode::Heartbeat));
                }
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

TEST_F(CoreDeviceTest, ClosingAnApplicationWhileItsCallbacksParkLosesNoRequest) {
    ASSERT_TRUE(StartDevice());
    for (int round = 0; round < 10; ++round) {
        auto application = OpenApplication(host);
        auto callback = OpenCallback(host);
        const uint32_t id = AppId(*application);
        SendStartSignal(*callback, id);
        std::vector<std::shared_ptr<ksim::PendingIo>> parked;
        {
            ksim::SimWorker parker([&] {
                for (int i = 0; i < 12; ++i)
                    parked.push_back(SendCallback(*callback, id));
            });
            ksim::SimWorker closer([&] { application->Close(); });
        }
        callback->Close();
        for (auto& request : parked) {
            ASSERT_TRUE(request->Done());
            EXPECT_TRUE(IsCallbackOutcome(request->Result().status))
                << std::hex << request->Result().status;
        }
    }
}

TEST_F(CoreDeviceTest, CancelRacingDeliveryCompletesEachParkedRequestOnce) {
    ASSERT_TRUE(StartDevice());
    auto application = OpenApplication(host);
    auto callback = OpenCallback(host);
    const uint32_t id = AppId(*application);
    SendStartSignal(*callback, id);
    int delivered = 0;
    int cancelled = 0;
    for (int round = 0; round < 200; ++round) {
        auto parked = SendCallback(*callback, id);
        {
            ksim::SimWorker canceller([&] { parked->Cancel(); });
            ksim::SimWorker broadcaster([&] {
                Model()->BroadcastAsioCallback(static_cast<ULONG>(AsioCallbackCode::Heartbeat));
            });
        }
        ASSERT_TRUE(parked->Done());
        const NTSTATUS status = parked->Result().status;
        if (status == STATUS_SUCCESS) {
            EXPECT_EQ(parked->Result().information, 48u);
            ++delivered;
        } else {
            EXPECT_EQ(status, STATUS_CANCELLED);
            ++cancelled;
        }
    }
    EXPECT_EQ(delivered + cancelled, 200);
    EXPECT_EQ(Model()->AppContexts().FindById(id, false)->ParkedCount(), 0);
}

TEST_F(CoreDeviceTest, RemovalRacingRequestsCompletesEveryOne) {
    ASSERT_TRUE(StartDevice());
    auto application = OpenApplication(host);
    auto callback = OpenCallback(other);
    auto stranger = OpenApplication(other);
    const uint32_t id = AppId(*stranger);
    SendStartSignal(*callback, id);
    std::atomic<int> unanswered{0};
    {
        ksim::SimWorker user([&] {
            for (int i = 0; i < kRounds; ++i) {
                simm::IoResult result = application->DeviceIoControl(KX_IOCTL_DEV_CAPS, {}, 156);
                if (result.status == STATUS_PENDING)
                    ++unanswered;
            }
        });
        ksim::SimWorker internal([&] {
            for (int i = 0; i < kRounds; ++i) {
                simm::IoResult result =
                    device->InternalDeviceControl(KX_IOCTL_MESSAGE, MakeMessage(AVSM_GET_PID, 12),
                                                  16, -5 * ksim::kSimTicksPerSecond);
                if (result.status == STATUS_PENDING)
                    ++unanswered;
            }
        });
        ksim::SimWorker parker([&] {
            for (int i = 0; i < kRounds; ++i) {
                auto request = SendCallback(*callback, id);
                if (i % 4 == 0)
                    request->Cancel();
            }
        });
        ksim::SimWorker remover([&] { device->Remove(); });
    }
    EXPECT_EQ(unanswered.load(), 0);
    device.reset();
}

} // namespace
