// The device server: the device driver on a simulated machine, its devices served to
// other programs over loopback TCP (protocol: kxbridge/BridgeProtocol.h). Each
// connection is a simulated process; when it drops, that process ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kxbridge/BridgeProtocol.h"
#include "simmachine/Machine.h"
#include "simmachine/usb/VirtualAudioDevice.h"

namespace kxserver {

class Connection;

// One plugged virtual device and the interface paths the server gives it.
struct ServedDevice {
    kxbridge::DeviceEntry entry;
    std::unique_ptr<simm::Device> device;
    std::shared_ptr<simm::VirtualUsbDevice> usb;
    // The same device when it is an audio device, else null; its sink has its own lock.
    std::shared_ptr<simm::VirtualAudioDevice> audio;
    // The bus's late transfers when the render sink was last cleared.
    std::atomic<uint64_t> lateAtClear{0};
    bool removed = false; // guarded by DeviceServer::_mutex
};

class DeviceServer {
  public:
    // shmFolder: where the driver's shareable memory lives (empty: anonymous).
    explicit DeviceServer(const std::string& shmFolder);
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Loads the driver; false when its entry fails.
    bool Start();
    // Binds 127.0.0.1 on a free port; 0 on failure.
    uint16_t Listen();
    // Accepts connections until Stop.
    void Serve();
    void Stop();
    bool Stopping() const { return _stopping; }

    // A control line ("plug A361", "unplug 1", "rendered 1 clear", "list", "quit"); the reply
    // text, and *ok false for a refused command. from: the connection that sent it, or
    // null (the server's own script or input).
    std::string Command(const std::string& line, Connection* from, bool* ok);

    // Broken platform rules seen so far in this program (each is logged), the driver's
    // unload checks included.
    static size_t Violations();

    // Device look-up for connections.
    std::vector<kxbridge::DeviceEntry> Devices();
    std::shared_ptr<ServedDevice> FindByPath(const std::u16string& path, std::u16string* extra);
    simm::Machine& Machine() { return *_machine; }

    void OnViolation(const std::string& text);
    // A connection's process opened a handle; sent a message to a device.
    void OnHandleOpened();
    void OnMessageSent(uint32_t number, uint32_t id);
    // A connection's process has ended; summary: what it still had after the exit.
    // Sets finished with the summary recorded.
    void OnConnectionFinished(const std::string& summary, std::atomic<bool>& finished);

  private:
    std::string Plug(uint16_t productId, bool* ok);
    std::string Unplug(uint32_t number, bool surprise, bool* ok);
    // Delivers a callback message to the parked callback request of each other process
    // with the device open.
    std::string InjectCallback(uint32_t number, const std::vector<uint8_t>& message,
                               Connection* from, bool* ok);
    // Waits until each other process with the device open has a callback request parked,
    // and, while none has it open, for one to open it.
    std::string WaitParked(uint32_t number, Connection* from, bool* ok);
    // Waits until count messages of the id have been sent to the device, by any process.
    std::string AwaitMessages(uint32_t number, uint32_t id, uint64_t count, bool* ok);
    // Starts the render sink of the device over; fits a sine of the frequency to each of
    // its render channels, with the sink's statistics.
    std::string ClearRendered(uint32_t number, bool* ok);
    std::string RenderedSine(uint32_t number, double frequency, bool* ok);
    // The served audio device with a render sink; null with the refusal in *why.
    std::shared_ptr<ServedDevice> RenderingDevice(uint32_t number, std::string* why);
    void Broadcast(uint32_t event, const kxbridge::DeviceEntry& entry);
    void ReapConnections(bool all);
    void CloseListener();

    std::unique_ptr<simm::Machine> _machine;
    std::string Drain(size_t alive);

    std::mutex _mutex; // guards _devices, _connections, _nextNumber, _ended, _opens, _sent
    std::condition_variable _connectionsChanged;
    std::vector<std::string> _ended; // summaries of ended processes, oldest first
    std::map<uint32_t, std::shared_ptr<ServedDevice>> _devices;
    std::vector<std::shared_ptr<Connection>> _connections;
    uint32_t _nextNumber = 1;
    uint64_t _opens = 0; // handles opened so far, by every process
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> _sent; // messages sent, by device and id
    // Opened by Listen, shut down by Stop (which may run on any thread), closed by Serve
    // on its way out or by the destructor.
    std::atomic<int> _listener{-1};
    std::atomic<bool> _stopping{false};
    uint32_t _nextProcess = 1;
};

} // namespace kxserver
