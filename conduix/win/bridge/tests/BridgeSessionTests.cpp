// The device-access library's test flavour under Wine against the device server: the
// served device listed, a pipe to the real driver, its messages and callbacks, a removal,
// and a program killed mid-call.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <kx/KxCallbackMessages.h>
#include <kx/KxCapabilities.h>
#include <kx/KxIoctl.h>
#include <kx/KxMessages.h>

#include "BridgeSession.h"
#include "conduix/HardwareId.h"
#include "kxbridge/BridgeEnvironment.h"

using namespace kxbridge;

namespace {

// Callback messages as the library delivers them.
class CallbackSink {
  public:
    static void KX_CONDUIX_CALL Receive(void* context, const void* message) {
        auto* self = static_cast<CallbackSink*>(context);
        MessageHeader header;
        std::memcpy(&header, message, sizeof header);
        const auto* bytes = static_cast<const uint8_t*>(message);
        std::lock_guard<std::mutex> lock(self->_mutex);
        self->_messages.emplace_back(bytes, bytes + header.size);
        self->_changed.notify_all();
    }
    // Message number nth (from 0) of the id, within a bound; empty when none came.
    std::vector<uint8_t> WaitFor(uint32_t id, size_t nth = 0) {
        std::unique_lock<std::mutex> lock(_mutex);
        std::vector<uint8_t> found;
        _changed.wait_for(lock, std::chrono::seconds(30), [&] {
            size_t seen = 0;
            for (const auto& m : _messages) {
                MessageHeader header;
                std::memcpy(&header, m.data(), sizeof header);
                if (header.id == id && seen++ == nth) {
                    found = m;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

  private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::vector<uint8_t>> _messages;
};

class BridgeSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ConnectFromEnvironment(control)) << "no device server";
        std::string why;
        ASSERT_TRUE(InstallBridgeBackend(&why)) << why;
        ASSERT_TRUE(LoadBridgeLibrary(&api, &why)) << why;
        std::vector<DeviceEntry> devices;
        ASSERT_TRUE(control.List(&devices));
        ASSERT_EQ(devices.size(), 1u);
        served = devices[0];
    }
    void TearDown() override {
        if (api.Cleanup) {
            while (api.Cleanup() == 0) {
            }
        }
        RemoveBridgeConfiguration();
    }
    void* OpenFirstPipe() {
        EXPECT_EQ(api.Init(), 0);
        void* pipe = nullptr;
        EXPECT_EQ(api.OpenPipe(0, &pipe), 0);
        return pipe;
    }
    // The served device's reply to a control line, and its status.
    uint32_t Command(const std::string& line, std::string* text = nullptr) {
        std::string reply;
        const uint32_t status = control.Control(line, &reply);
        if (text)
            *text = reply;
        EXPECT_EQ(status, kStatusSuccess) << line << ": " << reply;
        return status;
    }

    BridgeClient control; // this test's own process at the server, for control lines
    ConduixApi api{};
    DeviceEntry served;
};

TEST_F(BridgeSessionTest, TheServedDeviceIsListedWithItsNameAndIds) {
    ASSERT_EQ(api.Init(), 0);
    uint32_t count = 0, size = 0;
    ASSERT_EQ(api.GetDescriptorCount(&count, &size), 0);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(size, sizeof(ConduixDeviceInfo));
    ConduixDeviceInfo info{};
    ASSERT_EQ(api.GetDescriptors(&info, sizeof info), 0);
    EXPECT_EQ(info.vendorId, served.vendorId);
    EXPECT_EQ(info.productId, served.productId);
    EXPECT_EQ(info.devInst, served.usbDevInst);
    EXPECT_EQ(std::u16string(info.usbInterfacePath), served.usbPath);
    const char16_t* name = ProductNameFor(static_cast<uint16_t>(info.productId));
    EXPECT_EQ(std::u16string(info.productName), name ? std::u16string(name) : served.description);
}

TEST_F(BridgeSessionTest, APipeReachesTheDriver) {
    void* pipe = OpenFirstPipe();
    ASSERT_NE(pipe, nullptr);
    // The driver's own record, as this process reads it at the server.
    uint32_t handle = 0;
    ASSERT_EQ(control.Open(served.functionPath, &handle), kStatusSuccess);
    const IoReply expected = control.Ioctl(handle, KX_IOCTL_DEV_CAPS, {}, sizeof(CapabilitiesRecord));
    ASSERT_EQ(expected.status, kStatusSuccess);
    EXPECT_EQ(control.Close(handle), kStatusSuccess);

    uint32_t capsSize = 0;
    ASSERT_EQ(api.GetDevCapsSize(pipe, &capsSize), 0);
    EXPECT_GE(capsSize, sizeof(CapabilitiesRecord));
    CapabilitiesRecord caps{};
    ASSERT_EQ(api.GetDevCaps(pipe, &caps, sizeof caps), 0);
    ASSERT_EQ(expected.output.size(), sizeof caps);
    EXPECT_EQ(std::memcmp(&caps, expected.output.data(), sizeof caps), 0);

    uint32_t appId = 0;
    ASSERT_EQ(api.GetApplicationId(pipe, &appId), 0);
    EXPECT_GE(appId, 32u);
    EXPECT_LE(appId, 255u);

    uint8_t reply[16] = {};
    const MessageHeader request{12, IM_AUDIO_GET_PPQ, 0};
    uint32_t returned = 0;
    ASSERT_EQ(api.Message(pipe, &request, reply, sizeof reply, &returned), 0);
    EXPECT_EQ(returned, 16u);
    MessageHeader header{};
    std::memcpy(&header, reply, sizeof header);
    EXPECT_EQ(header.id, IM_AUDIO_GET_PPQ);
    EXPECT_EQ(api.ClosePipe(pipe), 0);
}

TEST_F(BridgeSessionTest, ACallbackInjectedAtTheServerIsDelivered) {
    void* pipe = OpenFirstPipe();
    CallbackSink sink;
    // Returns once the driver refused the first request: the callback thread waits.
    ASSERT_EQ(api.RegisterCallback(pipe, &CallbackSink::Receive, &sink, IM_ASIO_CALLBACK, 0), 0);
    AsioCallbackMessage message = MakeAsioCallbackMessage(AsioCallbackCode::ResetRequest);
    message.code = 2; // any code the driver does not act on itself
    std::string text;
    Command("callback " + std::to_string(served.number) + " " + HexText(&message, sizeof message),
            &text);
    EXPECT_EQ(text, "delivered to 1, refused by 0");
    const std::vector<uint8_t> received = sink.WaitFor(IM_ASIO_CALLBACK);
    ASSERT_EQ(received.size(), sizeof message);
    EXPECT_EQ(std::memcmp(received.data(), &message, sizeof message), 0);
    EXPECT_EQ(api.ClosePipe(pipe), 0);
}

// What a connect callback was given.
ConnectMessage AsConnect(const std::vector<uint8_t>& bytes) {
    ConnectMessage m{};
    if (bytes.size() == sizeof m)
        std::memcpy(&m, bytes.data(), sizeof m);
    return m;
}

TEST_F(BridgeSessionTest, AnUnplugReachesTheMonitorAndAReplugIsListedAgain) {
    void* pipe = OpenFirstPipe();
    CallbackSink device, connects;
    ASSERT_EQ(api.RegisterCallback(pipe, &CallbackSink::Receive, &device, IM_ASIO_CALLBACK, 0), 0);
    int notAPipe = 0;
    ASSERT_EQ(api.RegisterCallback(&notAPipe, &CallbackSink::Receive, &connects,
                                   IM_CALLBACK_CONNECT_RECONNECT, 1),
              0);
    Command("unplug " + std::to_string(served.number));
    const ConnectMessage removed = AsConnect(connects.WaitFor(IM_CALLBACK_CONNECT_RECONNECT));
    ASSERT_EQ(removed.header.size, sizeof(ConnectMessage));
    EXPECT_EQ(removed.event, static_cast<uint32_t>(ConnectEvent::Removed));
    EXPECT_EQ(removed.info.id, 0u);
    EXPECT_EQ(removed.info.productId, served.productId);
    EXPECT_EQ(std::u16string(removed.info.usbInterfacePath), served.usbPath);
    // Announced once its pipe was unlinked: the pipe is refused from then on.
    uint8_t reply[16] = {};
    const MessageHeader request{12, IM_AUDIO_GET_PPQ, 0};
    uint32_t returned = 0;
    EXPECT_EQ(api.Message(pipe, &request, reply, sizeof reply, &returned), -103);
    EXPECT_EQ(api.ClosePipe(pipe), -103);
    uint32_t count = 9, size = 0;
    EXPECT_EQ(api.GetDescriptorCount(&count, &size), 0);
    EXPECT_EQ(count, 0u);

    char pid[8];
    std::snprintf(pid, sizeof pid, "%04X", served.productId);
    Command(std::string("plug ") + pid);
    const ConnectMessage arrived = AsConnect(connects.WaitFor(IM_CALLBACK_CONNECT_RECONNECT, 1));
    ASSERT_EQ(arrived.header.size, sizeof(ConnectMessage));
    EXPECT_EQ(arrived.event, static_cast<uint32_t>(ConnectEvent::Arrived));
    EXPECT_EQ(arrived.info.id, 1u) << "the next id";
    EXPECT_EQ(arrived.info.productId, served.productId);
    EXPECT_EQ(api.GetDescriptorCount(&count, &size), 0);
    EXPECT_EQ(count, 1u);
    void* again = nullptr;
    ASSERT_EQ(api.OpenPipe(1, &again), 0);
    EXPECT_EQ(api.Message(again, &request, reply, sizeof reply, &returned), 0);
    EXPECT_EQ(api.ClosePipe(again), 0);
    EXPECT_EQ(api.RegisterCallback(&notAPipe, nullptr, nullptr, IM_CALLBACK_CONNECT_RECONNECT, 1),
              0);
}

TEST_F(BridgeSessionTest, AProgramKilledMidCallLeavesNothingAtTheServer) {
    std::string before;
    Command("clients", &before);
    std::string ended;
    Command("drain 1000", &ended); // at once: the processes ended so far
    const size_t endedBefore = std::count(ended.begin(), ended.end(), '\n');

    wchar_t eventName[64];
    std::swprintf(eventName, 64, L"kx-bridge-probe-%lu", GetCurrentProcessId());
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, eventName);
    ASSERT_NE(ready, nullptr);
    std::wstring command = L"\"" + BridgeProgramFolder() + L"conduix_bridge_probe.exe\" " + eventName;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               BridgeProgramFolder().c_str(), &startup, &process))
        << GetLastError();
    HANDLE waits[] = {ready, process.hProcess};
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, 60000);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    ASSERT_EQ(woken, WAIT_OBJECT_0) << "the probe did not get its session: exit " << exitCode;
    std::string during;
    Command("clients", &during);
    EXPECT_EQ(std::stoul(during), std::stoul(before) + 2) << "its library and its backend";

    ASSERT_TRUE(TerminateProcess(process.hProcess, 9));
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(ready);

    Command("drain " + before, &ended);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = ended.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(ended.substr(start, end - start));
    ASSERT_EQ(lines.size(), endedBefore + 2) << ended;
    for (size_t i = endedBefore; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find("ended: handles=0 pending=0 mappings=0"), std::string::npos)
            << lines[i];
}

} // namespace
