// Arrivals and removals reported by the hot-plug monitor, and the connect
// callbacks that announce them.
#include "support/ConduixFixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// What a connect callback saw: the event, the record and what the backend
// had heard by then.
struct Announcement {
    uint32_t event;
    ConduixDeviceInfo info;
    // Both counters are copied while the callback runs, which lets a test prove the order of
    // announcement and backend calls afterwards.
    int surprisesSoFar;
    int cleanupsSoFar;
};

struct Listener {
    // Filled on the monitor's thread and read by the test without a lock. That works because
    // Arrive and Remove return only after the event has been handled.
    std::vector<Announcement> seen;
    static void KX_CONDUIX_CALL Receive(void* context, const void* message) {
        ConnectMessage m;
        // The message comes as an untyped pointer, so it is copied into a local before its fields
        // are read.
        std::memcpy(&m, message, sizeof m);
        EXPECT_EQ(m.header.size, 1060u);
        // The same 6 that Listen passes when it registers.
        EXPECT_EQ(m.header.id, 6u);
        EXPECT_EQ(m.header.flags, 0u);
        static_cast<Listener*>(context)->seen.push_back(
            {m.event, m.info, FakeBackend().surprises.load(), FakeBackend().cleanups.load()});
    }
};

class HotPlugTest : public ConduixTest {
  protected:
    void SetUp() override {
        ConduixTest::SetUp();
        // Two products are configured, in decimal: 41825 is 0xA361, the fixture's default, and
        // 38470 is 0x9646, used by the second device. A device with another product id counts as
        // unconfigured.
        ports.configuration.SetText(
            "{\"Devices\":[{\"ProductId\":41825,\"Backend\":\"Fake\"},{\"ProductId\":38470,"
            "\"Backend\":\"Fake\"}]}");
    }
    // Changes only what the device source will answer. The library hears nothing until the test
    // also reports the path through the monitor.
    void Plug(const PresentDevice& device) {
        std::lock_guard<std::mutex> guard(ports.devices.mutex);
        ports.devices.devices.push_back(device);
    }
    // Takes out the first device with exactly this path and does nothing for an unknown one. It
    // returns straight after the erase, since the iterator is no longer valid then.
    void Unplug(const std::u16string& usbPath) {
        std::lock_guard<std::mutex> guard(ports.devices.mutex);
        auto& list = ports.devices.devices;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->usbInterfacePath == usbPath) {
                list.erase(it);
                return;
            }
        }
    }
    // Gives a device that is already present its driver interface, or another one, without
    // reporting it.
    void SetFunctionPath(const std::u16string& usbPath, const std::u16string& path) {
        std::lock_guard<std::mutex> guard(ports.devices.mutex);
        for (auto& d : ports.devices.devices) {
            if (d.usbInterfacePath == usbPath) {
                d.functionInterfacePath = path;
            }
        }
    }
    std::vector<ConduixDeviceInfo> Listed() {
        uint32_t count = 0, size = 0;
        EXPECT_EQ(api.GetDescriptorCount(&count, &size), 0);
        // The buffer holds count records of this build's ConduixDeviceInfo, so the size the
        // library reports has to be the size of that type.
        std::vector<ConduixDeviceInfo> infos(count);
        if (count) {
            EXPECT_EQ(api.GetDescriptors(infos.data(), count * size), 0);
        }
        return infos;
    }
    void Listen(Listener& listener, uint32_t key = 1) {
        // Connect callbacks do not hang on an open pipe: the address of a local int is enough as
        // the first argument. The key tells several registrations apart.
        int notAPipe = 0;
        ASSERT_EQ(api.RegisterCallback(&notAPipe, &Listener::Receive, &listener, 6, key), 0);
    }

    const PresentDevice first = FixtureDevice();
    const PresentDevice second = FixtureDevice(0x9646, u"\\\\?\\fixture#1\\ConduixDevice");
};

TEST_F(HotPlugTest, UnpluggingAnOpenDeviceAnnouncesBeforeTheBackendHears) {
    Plug(first);
    ASSERT_EQ(api.Init(), 0);
    Listener listener;
    Listen(listener);
    void* pipe = nullptr;
    ASSERT_EQ(api.OpenPipe(0, &pipe), 0);
    // An open answers with the number of opens before it counted in, 0 for the first and 2 for the
    // second, so the pipe now has two users.
    ASSERT_EQ(api.OpenPipe(0, &pipe), 2) << "two opens: the removal ignores the count";

    Unplug(first.usbInterfacePath);
    // Runs the whole removal on the monitor's thread before returning, so the checks below need no
    // waiting.
    EXPECT_EQ(ports.monitor.Remove(first.usbInterfacePath), 0);

    ASSERT_EQ(listener.seen.size(), 1u);
    EXPECT_EQ(listener.seen[0].event, 1u);
    EXPECT_EQ(listener.seen[0].info.id, 0u);
    EXPECT_EQ(std::u16string(listener.seen[0].info.usbInterfacePath), first.usbInterfacePath);
    // Receive stored the counters as 0, while the two checks after these read 1. The backend was
    // therefore told after the announcement, and only once despite two opens.
    EXPECT_EQ(listener.seen[0].surprisesSoFar, 0) << "announced before the backend is told";
    EXPECT_EQ(listener.seen[0].cleanupsSoFar, 0);
    EXPECT_EQ(FakeBackend().surprises.load(), 1);
    EXPECT_EQ(FakeBackend().cleanups.load(), 1);
    EXPECT_EQ(ports.loader.Loaded(), 0);
    uint8_t request[12] = {12, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(api.Message(pipe, request, nullptr, 0, nullptr), -103);
    // The handle is refused although neither open was ever closed, since the removal has already
    // ended both.
    EXPECT_EQ(api.ClosePipe(pipe), -103);
    void* again = nullptr;
    EXPECT_EQ(api.OpenPipe(0, &again), -103) << "the id is no longer listed";
    EXPECT_TRUE(Listed().empty());
}

TEST_F(HotPlugTest, PluggingInListsWithTheNextIdAndAnnounces) {
    Plug(first);
    ASSERT_EQ(api.Init(), 0);
    Listener listener;
    Listen(listener);
    Plug(second);
    EXPECT_EQ(ports.monitor.Arrive(second.usbInterfacePath), 0);
    ASSERT_EQ(listener.seen.size(), 1u);
    EXPECT_EQ(listener.seen[0].event, 0u);
    // The device listed at Init has id 0, so the first arrival gets 1.
    EXPECT_EQ(listener.seen[0].info.id, 1u);
    EXPECT_EQ(listener.seen[0].info.productId, 0x9646u);
    // FixtureDevice sets "Fixture amplifier" as the device's own description, so the announced
    // name must come from somewhere else.
    EXPECT_EQ(std::u16string(listener.seen[0].info.productName), u"Brennor");
    const auto listed = Listed();
    ASSERT_EQ(listed.size(), 2u);
    // Compares whole records, including the bytes behind the end of each string, so the listing
    // and the announcement must agree in those too.
    EXPECT_EQ(std::memcmp(&listed[1], &listener.seen[0].info, sizeof(ConduixDeviceInfo)), 0);

    // Out and in again: a new id, the old one gone.
    Unplug(second.usbInterfacePath);
    EXPECT_EQ(ports.monitor.Remove(second.usbInterfacePath), 0);
    Plug(second);
    EXPECT_EQ(ports.monitor.Arrive(second.usbInterfacePath), 0);
    ASSERT_EQ(listener.seen.size(), 3u);
    EXPECT_EQ(listener.seen[1].event, 1u);
    EXPECT_EQ(listener.seen[2].event, 0u);
    // Ids are not used again: 0 was listed at Init, 1 arrived and left, and the same device comes
    // back as 2. An old id therefore cannot open a device that arrived later.
    EXPECT_EQ(listener.seen[2].info.id, 2u);
    void* pipe = nullptr;
    EXPECT_EQ(api.OpenPipe(1, &pipe), -103);
    EXPECT_EQ(api.OpenPipe(2, &pipe), 0);
    EXPECT_EQ(api.ClosePipe(pipe), 0);
}

// Reports that change nothing and announce nothing.
TEST_F(HotPlugTest, ReportsThatChangeNothing) {
    Plug(first);
    ASSERT_EQ(api.Init(), 0);
    Listener listener;
    Listen(listener);
    PresentDevice stranger = FixtureDevice(0x1111, u"\\\\?\\fixture#2\\ConduixDevice");
    // The stranger really is present, so its arrival is turned down for its product id and not
    // because it cannot be found.
    Plug(stranger);
    const std::u16string unknown = u"\\\\?\\usb#not-there";
    struct Case {
        const char* what;
        bool arrival;
        std::u16string path;
    } cases[] = {
        {"an arrival of a listed device", true, first.usbInterfacePath},
        {"an arrival of an unconfigured product", true, stranger.usbInterfacePath},
        {"an arrival of a path not present", true, unknown},
        {"a removal of a device not listed", false, unknown},
        {"a removal of an unlisted present device", false, stranger.usbInterfacePath},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.arrival ? ports.monitor.Arrive(c.path) : ports.monitor.Remove(c.path), 0)
            << c.what;
        EXPECT_EQ(Listed().size(), 1u) << c.what;
        EXPECT_TRUE(listener.seen.empty()) << c.what;
    }
    // Still id 0, so the repeated arrival did not replace the entry with a new one.
    EXPECT_EQ(Listed()[0].id, 0u);
}

TEST_F(HotPlugTest, ARemovalMatchesThePathWithoutRegardToCase) {
    Plug(first);
    ASSERT_EQ(api.Init(), 0);
    std::u16string upper = first.usbInterfacePath;
    for (char16_t& c : upper) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - 32);
        }
    }
    // The device is still in the source, as Unplug was not called. The report alone, in capitals,
    // takes it off the list.
    EXPECT_EQ(ports.monitor.Remove(upper), 0);
    EXPECT_TRUE(Listed().empty()) << "no callback registered: the list follows all the same";
}

TEST_F(HotPlugTest, ADeviceWhoseDriverInterfaceComesLaterIsListedWhenItComes) {
    ASSERT_EQ(api.Init(), 0);
    Listener listener;
    Listen(listener);
    PresentDevice late = second;
    // With this path empty the source offers the device only under the USB interface class and
    // shows no child for it.
    late.functionInterfacePath.clear();
    Plug(late);
    EXPECT_EQ(ports.monitor.Arrive(late.usbInterfacePath), 0);
    EXPECT_TRUE(Listed().empty()) << "dropped by pruning: no driver interface yet";
    EXPECT_TRUE(listener.seen.empty());

    SetFunctionPath(late.usbInterfacePath, second.functionInterfacePath);
    // This report carries the driver interface's path, not the USB path, so the library has to
    // find the USB device that belongs to it.
    EXPECT_EQ(ports.monitor.FunctionArrive(second.functionInterfacePath), 0);
    const auto listed = Listed();
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_EQ(listener.seen.size(), 1u);
    EXPECT_EQ(listener.seen[0].event, 0u);
    // Compared with the listed id and not with a fixed number, so the test leaves open whether the
    // dropped arrival used one up.
    EXPECT_EQ(listener.seen[0].info.id, listed[0].id);
    void* pipe = nullptr;
    ASSERT_EQ(api.OpenPipe(listed[0].id, &pipe), 0);
    EXPECT_EQ(api.ClosePipe(pipe), 0);

    // A second driver-interface arrival for the same device lists nothing more.
    EXPECT_EQ(ports.monitor.FunctionArrive(second.functionInterfacePath), 0);
    EXPECT_EQ(Listed().size(), 1u);
    EXPECT_EQ(listener.seen.size(), 1u);
}

// Connect callbacks that change the lists while they are being called.
struct Reentrant {
    const ConduixApi* api;
    uint32_t key;
    int calls = 0;
    void* pipe = nullptr;
    // Both results start at 1, which is neither the 0 nor the -103 expected later, so a callback
    // that never ran is noticed.
    ConduixStatus closed = 1;
    ConduixStatus opened = 1;
    static void KX_CONDUIX_CALL Unregister(void* context, const void*) {
        auto* self = static_cast<Reentrant*>(context);
        ++self->calls;
        int notAPipe = 0;
        // A null callback with the same message and key removes the entry, here the very one being
        // called.
        EXPECT_EQ(self->api->RegisterCallback(&notAPipe, nullptr, nullptr, 6, self->key), 0);
    }
    static void KX_CONDUIX_CALL RegisterAnother(void* context, const void*) {
        auto* self = static_cast<Reentrant*>(context);
        ++self->calls;
        int notAPipe = 0;
        // The counter has just gone up, so the first call registers key 101 and the second 102.
        // Both entries count into this same object.
        EXPECT_EQ(self->api->RegisterCallback(&notAPipe, &Counting, self, 6, 100 + self->calls), 0);
    }
    static void KX_CONDUIX_CALL Counting(void* context, const void*) {
        ++static_cast<Reentrant*>(context)->calls;
    }
    // Opens the arrived device and closes it again; on a removal closes the
    // pipe it kept.
    static void KX_CONDUIX_CALL OpenAndClose(void* context, const void* message) {
        auto* self = static_cast<Reentrant*>(context);
        ++self->calls;
        ConnectMessage m;
        std::memcpy(&m, message, sizeof m);
        if (m.event == 0) {
            // Opening and closing from inside the callback would hang if the library kept a
            // non-recursive lock over the call that these functions need as well.
            self->opened = self->api->OpenPipe(m.info.id, &self->pipe);
            self->closed = self->api->ClosePipe(self->pipe);
        } else {
            self->closed = self->api->ClosePipe(self->pipe);
        }
    }
};

TEST_F(HotPlugTest, ConnectCallbacksMayChangeTheListsWhileCalled) {
    ASSERT_EQ(api.Init(), 0);
    int notAPipe = 0;
    Reentrant leaving{&api, 1};
    Reentrant adding{&api, 2};
    Reentrant opening{&api, 3};
    Reentrant after{&api, 4};
    // The order matters: the entry that removes itself comes first, so a loop that lost its place
    // after the erase would skip one of those behind it.
    ASSERT_EQ(api.RegisterCallback(&notAPipe, &Reentrant::Unregister, &leaving, 6, 1), 0);
    ASSERT_EQ(api.RegisterCallback(&notAPipe, &Reentrant::RegisterAnother, &adding, 6, 2), 0);
    ASSERT_EQ(api.RegisterCallback(&notAPipe, &Reentrant::OpenAndClose, &opening, 6, 3), 0);
    ASSERT_EQ(api.RegisterCallback(&notAPipe, &Reentrant::Counting, &after, 6, 4), 0);

    Plug(first);
    EXPECT_EQ(ports.monitor.Arrive(first.usbInterfacePath), 0);
    EXPECT_EQ(leaving.calls, 1);
    EXPECT_EQ(adding.calls, 1) << "the entry it added is not called this time";
    EXPECT_EQ(opening.opened, 0);
    EXPECT_EQ(opening.closed, 0);
    EXPECT_EQ(after.calls, 1) << "an entry behind a removed one is still called";
    EXPECT_EQ(FakeBackend().cleanups.load(), 1);

    Unplug(first.usbInterfacePath);
    EXPECT_EQ(ports.monitor.Remove(first.usbInterfacePath), 0);
    EXPECT_EQ(leaving.calls, 1) << "it unregistered itself";
    // Traced: 1 after the arrival; on the removal its own call makes 2 and registers key 102, then
    // the entry with key 101 makes 3. Key 102 has to wait for the next event.
    EXPECT_EQ(adding.calls, 2 + 1) << "its own call, then the one it added (key 102 next)";
    EXPECT_EQ(opening.closed, -103) << "the removed device's pipe is gone";
    EXPECT_EQ(after.calls, 2);
    // Removing the leaving key again is a no-op; re-registering it works.
    EXPECT_EQ(api.RegisterCallback(&notAPipe, nullptr, nullptr, 6, 1), 0);
    // Registered with Counting this time, so the entry stays and the next arrival takes its calls
    // from 1 to 2.
    EXPECT_EQ(api.RegisterCallback(&notAPipe, &Reentrant::Counting, &leaving, 6, 1), 0);
    Plug(first);
    EXPECT_EQ(ports.monitor.Arrive(first.usbInterfacePath), 0);
    EXPECT_EQ(leaving.calls, 2);
}

TEST_F(HotPlugTest, TheMonitorRunsFromInitToTheLastCleanup) {
    ASSERT_EQ(api.Init(), 0);
    EXPECT_TRUE(ports.monitor.Running());
    ASSERT_EQ(api.Init(), 3);
    // The second Init only adds a user; the running monitor is not started again.
    EXPECT_EQ(ports.monitor.starts, 1);
    EXPECT_EQ(api.Cleanup(), 0);
    EXPECT_TRUE(ports.monitor.Running());
    EXPECT_EQ(api.Cleanup(), 0);
    EXPECT_FALSE(ports.monitor.Running());
}

TEST_F(HotPlugTest, AMonitorWithoutAThreadFailsTheInit) {
    // Works for one Start, which clears the flag again.
    ports.monitor.failStart = true;
    EXPECT_EQ(api.Init(), -1);
    EXPECT_FALSE(ports.monitor.Running());
}

} // namespace
