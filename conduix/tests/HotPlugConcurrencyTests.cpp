// A device removal racing a backend callback thread whose callbacks send
// messages on the pipe being removed.
#include "support/ConduixFixture.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <kx/KxCallbackMessages.h>

namespace {

// A backend with a callback thread, like the real one: EnableCallbacks starts
// it, it calls the registered callback over and over, and Cleanup stops and
// joins it (so a Cleanup made while the thread cannot finish its callback
// never returns).
struct ThreadedBackend {
    // Guards stop, function, context and delivered. The counters further down are atomic because
    // the entry points raise them without it.
    std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;
    bool stop = false;
    ConduixCallback function = nullptr;
    void* context = nullptr;
    int delivered = 0;
    std::atomic<int> messages{0};
    std::atomic<int> surprises{0};
    std::atomic<int> cleanups{0};

    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stop || function; });
            // Tested before the function is used: a registered function stays set, so without this
            // the loop would go on calling it and the join in Cleanup would never return.
            if (stop) {
                return;
            }
            ConduixCallback f = function;
            void* c = context;
            // The callback runs unlocked, so that Cleanup can set stop and RegisterCallback can
            // change the function meanwhile. The function and its context were copied under the
            // lock, so they belong together.
            lock.unlock();
            const AsioCallbackMessage notice =
                MakeAsioCallbackMessage(AsioCallbackCode::LatenciesChanged);
            f(c, &notice);
            lock.lock();
            ++delivered;
            changed.notify_all();
        }
    }
    // Waits (bounded) until n callbacks have been delivered.
    bool WaitDelivered(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        // A timeout returns false, so a stalled callback thread fails the test instead of hanging
        // it.
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return delivered >= n; });
    }
};

// The entry points are plain functions that receive only a descriptor, so they find the current
// round's backend here. It must be set before the pipe is opened.
ThreadedBackend* g_backend = nullptr;

using D = const ConduixDeviceDescriptor*;
ConduixStatus KX_CONDUIX_CALL Init(D) { return 0; }
ConduixStatus KX_CONDUIX_CALL EnableCallbacks(D, uint32_t) {
    std::lock_guard<std::mutex> guard(g_backend->mutex);
    // The new thread blocks on the mutex until this returns, then sleeps until a function is
    // registered, so a callback registered earlier or later is served alike.
    g_backend->thread = std::thread([] { g_backend->Run(); });
    return 0;
}
ConduixStatus KX_CONDUIX_CALL Cleanup(D) {
    {
        std::lock_guard<std::mutex> guard(g_backend->mutex);
        g_backend->stop = true;
        g_backend->changed.notify_all();
    }
    // Joined with the mutex released, since Run needs it to wake up and see stop. Without an
    // EnableCallbacks there is no thread to join.
    if (g_backend->thread.joinable()) {
        g_backend->thread.join();
    }
    ++g_backend->cleanups;
    return 0;
}
ConduixStatus KX_CONDUIX_CALL GetVersion(uint32_t* v) {
    *v = 0;
    return 0;
}
ConduixStatus KX_CONDUIX_CALL GetDevCapsSize(D, uint32_t* size) {
    *size = 156;
    return 0;
}
ConduixStatus KX_CONDUIX_CALL GetDevCaps(D, void*, uint32_t) { return 0; }
ConduixStatus KX_CONDUIX_CALL GetAppId(D, uint32_t* appId) {
    *appId = 33;
    return 0;
}
ConduixStatus KX_CONDUIX_CALL Message(D, const void*, void*, uint32_t, uint32_t* returned) {
    ++g_backend->messages;
    std::this_thread::yield(); // a longer window for the removal to meet the call
    if (returned) {
        *returned = 0;
    }
    return 0;
}
ConduixStatus KX_CONDUIX_CALL RegisterCallback(D, ConduixCallback function, void* context,
                                               uint32_t, uint32_t) {
    std::lock_guard<std::mutex> guard(g_backend->mutex);
    g_backend->function = function;
    g_backend->context = context;
    g_backend->changed.notify_all();
    return 0;
}
ConduixStatus KX_CONDUIX_CALL SurpriseRemoval(D) {
    ++g_backend->surprises;
    return 0;
}
ConduixStatus KX_CONDUIX_CALL DeviceControl(D, uint32_t, const void*, uint32_t, void*, uint32_t,
                                            uint32_t*) {
    return -1;
}
// The initialisers are matched by position, so their order must stay that of the members of
// ConduixBackendApi.
const ConduixBackendApi kThreadedApi{Init,           EnableCallbacks, Cleanup,  GetVersion,
                                     GetDevCapsSize, GetDevCaps,      GetAppId, Message,
                                     RegisterCallback, SurpriseRemoval, DeviceControl};

// The host: every callback sends a message on its pipe.
struct MessagingHost {
    const ConduixApi* api;
    void* pipe = nullptr;
    std::atomic<int> ok{0};
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    // Runs on the backend's callback thread, the one that Cleanup joins, so the Message below can
    // be under way while a removal waits.
    static void KX_CONDUIX_CALL OnCallback(void* context, const void*) {
        auto* self = static_cast<MessagingHost*>(context);
        uint8_t buffer[16] = {};
        const MessageHeader request{12, IM_AUDIO_GET_PPQ, 0};
        std::memcpy(buffer, &request, sizeof request);
        const ConduixStatus status =
            self->api->Message(self->pipe, buffer, buffer, sizeof buffer, nullptr);
        (status == 0 ? self->ok : status == -103 ? self->refused : self->other)++;
    }
};

// The removal joins the callback thread, whose callback may be inside Message and need the
// manager's lock. If the backend's Cleanup ran under that lock, each would wait for the other.
TEST_F(ConduixTest, ARemovalRacingACallbackThatSendsMessagesDoesNotDeadlock) {
    ports.loader.Add("Threaded64.dll", kThreadedApi);
    ports.configuration.SetText(ConfigWithBackend("Threaded"));
    ASSERT_EQ(api.Init(), 0);
    const PresentDevice device = FixtureDevice();
    constexpr int kRounds = 30;
    for (int round = 0; round < kRounds; ++round) {
        // A fresh backend for each round, because Cleanup leaves stop set and a reused one would
        // end its thread at once.
        ThreadedBackend backend;
        g_backend = &backend;
        {
            std::lock_guard<std::mutex> guard(ports.devices.mutex);
            ports.devices.devices = {device};
        }
        ASSERT_EQ(ports.monitor.Arrive(device.usbInterfacePath), 0);
        MessagingHost host{&api};
        // Ids are not reused and each round lists one device, so the device of round n has id n.
        ASSERT_EQ(api.OpenPipe(static_cast<uint32_t>(round), &host.pipe), 0) << round;
        ASSERT_EQ(api.RegisterCallback(host.pipe, &MessagingHost::OnCallback, &host,
                                       IM_ASIO_CALLBACK, 0),
                  0);
        // Remove while callbacks keep coming, after a number of them that
        // varies with the round.
        ASSERT_TRUE(backend.WaitDelivered(1 + round % 5));
        {
            std::lock_guard<std::mutex> guard(ports.devices.mutex);
            ports.devices.devices.clear();
        }
        ASSERT_EQ(ports.monitor.Remove(device.usbInterfacePath), 0) << round;
        // Remove returns only after the surprise removal and the Cleanup have run on this thread,
        // so the counts are final without a wait.
        EXPECT_EQ(backend.surprises.load(), 1);
        EXPECT_EQ(backend.cleanups.load(), 1);
        // Destroying a std::thread that is still joinable would terminate the process when backend
        // leaves scope.
        EXPECT_FALSE(backend.thread.joinable());
        EXPECT_GT(host.ok.load(), 0);
        EXPECT_EQ(host.other.load(), 0) << "only success or an unknown pipe";
        // The context behind this handle is freed. The handle is only looked up among the listed
        // pipes, so it is answered as unknown; &host merely serves as a non-null request.
        EXPECT_EQ(api.Message(host.pipe, &host, nullptr, 0, nullptr), -103);
        EXPECT_EQ(ports.loader.Loaded(), 0);
        g_backend = nullptr;
    }
}

// An open whose backend Init is under way when its device is removed.
std::atomic<bool> g_inInit{false};
std::atomic<bool> g_removalSeen{false};

// Called from the backend's Init on the opener's thread. It can use the exports because no manager
// lock is held during a backend call. The loop is bounded, so a removal that fails to unlist the
// device leaves g_removalSeen false and the test fails instead of hanging.
void InitUntilTheRemoval() {
    g_inInit = true;
    // The removal waits for this open to end; it has unlisted the device by then.
    const ConduixApi& api = ConduixStaticApi();
    for (int i = 0; i < 2000000 && !g_removalSeen; ++i) {
        uint32_t count = 1, size = 0;
        api.GetDescriptorCount(&count, &size);
        if (count == 0) {
            g_removalSeen = true;
        }
        std::this_thread::yield();
    }
}

// The opener holds the context while its open runs. The removal unlists the device, waits for that
// hold to go, and only then tells the backend and cleans it up.
TEST_F(ConduixTest, ARemovalDuringAnOpenWaitsForIt) {
    g_inInit = false;
    g_removalSeen = false;
    FakeBackend().onInit = InitUntilTheRemoval;
    InitWithFakeDevice();
    void* pipe = nullptr;
    // Starts at a value other than 0, so the later check cannot pass unless OpenPipe has returned
    // 0.
    ConduixStatus opened = 1;
    std::thread opener([&] { opened = api.OpenPipe(0, &pipe); });
    // The removal must start inside Init; an earlier one would unlist the device before the open
    // could find it.
    while (!g_inInit) {
        std::this_thread::yield();
    }
    const PresentDevice device = FixtureDevice();
    {
        std::lock_guard<std::mutex> guard(ports.devices.mutex);
        ports.devices.devices.clear();
    }
    EXPECT_EQ(ports.monitor.Remove(device.usbInterfacePath), 0);
    // opened and pipe are plain variables written by the other thread, so they are read only after
    // the join.
    opener.join();
    EXPECT_TRUE(g_removalSeen.load());
    EXPECT_EQ(opened, 0) << "the open itself succeeded";
    EXPECT_EQ(FakeBackend().surprises.load(), 1);
    EXPECT_EQ(FakeBackend().cleanups.load(), 1) << "cleaned up by the removal, once";
    EXPECT_EQ(FakeBackend().live.load(), 0);
    EXPECT_EQ(api.ClosePipe(pipe), -103);
    EXPECT_EQ(ports.loader.Loaded(), 0);
}

// A device that pruning drops (no driver interface) is never seen listed,
// nor opened, by an application that looks while it arrives.
TEST_F(ConduixTest, AnArrivalDroppedByPruningIsNeverSeenListed) {
    ports.configuration.SetText(ConfigWithBackend("Fake"));
    ASSERT_EQ(api.Init(), 0);
    PresentDevice bare = FixtureDevice();
    // Without this path pruning finds no driver interface, so the arrival adds a descriptor and
    // drops it again before it returns.
    bare.functionInterfacePath.clear();
    {
        std::lock_guard<std::mutex> guard(ports.devices.mutex);
        ports.devices.devices = {bare};
    }
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    std::thread application([&] {
        while (!done.load()) {
            uint32_t count = 0, size = 0;
            api.GetDescriptorCount(&count, &size);
            // Adds 1 for each poll that saw a listed device, however briefly.
            seen += count != 0;
            ConduixDeviceInfo info;
            // With an empty list this answers 2, so an open is tried only if the device did become
            // visible.
            if (api.GetDescriptors(&info, sizeof info) == 0) {
                void* pipe = nullptr;
                if (api.OpenPipe(info.id, &pipe) == 0) {
                    api.ClosePipe(pipe);
                }
            }
        }
    });
    // Every arrival repeats the adding and dropping, which gives the polling thread 300 chances to
    // catch the descriptor in between.
    for (int round = 0; round < 300; ++round) {
        ASSERT_EQ(ports.monitor.Arrive(bare.usbInterfacePath), 0);
    }
    done = true;
    application.join();
    EXPECT_EQ(seen.load(), 0);
    EXPECT_EQ(FakeBackend().inits.load(), 0) << "no open of a device without its interface";
}

// Applications call the exports while devices come and go.
TEST_F(ConduixTest, ExportsRaceArrivalsAndRemovals) {
    ports.configuration.SetText(ConfigWithBackend("Fake"));
    ASSERT_EQ(api.Init(), 0);
    const PresentDevice device = FixtureDevice();
    std::atomic<bool> done{false};
    std::atomic<int> opened{0};
    std::thread application([&] {
        while (!done.load()) {
            uint32_t count = 0, size = 0;
            api.GetDescriptorCount(&count, &size);
            ConduixDeviceInfo infos[2];
            if (api.GetDescriptors(infos, sizeof infos) == 0) {
                void* pipe = nullptr;
                // The device may be removed between the listing and the open, so a failed open is
                // normal here and simply leads to the next poll.
                if (api.OpenPipe(infos[0].id, &pipe) == 0) {
                    ++opened;
                    // Little-endian 32-bit words: 12, then 2, then 0.
                    uint8_t request[12] = {12, 0, 0, 0, 2, 0, 0, 0};
                    // The statuses of this call and the close are ignored, as a removal may unlist
                    // the pipe before either of them.
                    api.Message(pipe, request, nullptr, 0, nullptr);
                    api.ClosePipe(pipe);
                }
            }
        }
    });
    for (int round = 0; round < 200; ++round) {
        {
            std::lock_guard<std::mutex> guard(ports.devices.mutex);
            ports.devices.devices = {device};
        }
        ASSERT_EQ(ports.monitor.Arrive(device.usbInterfacePath), 0);
        {
            std::lock_guard<std::mutex> guard(ports.devices.mutex);
            ports.devices.devices.clear();
        }
        ASSERT_EQ(ports.monitor.Remove(device.usbInterfacePath), 0);
    }
    done = true;
    application.join();
    // Read after the join, when no open or close of the application can still be under way.
    EXPECT_EQ(FakeBackend().live.load(), 0);
}

} // namespace
