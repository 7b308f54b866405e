// One client of the device server: a simulated process with its handles and its
// requests in flight.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceServer.h"
#include "ksim/Process.h"

namespace kxserver {

class Connection {
  public:
    Connection(DeviceServer& server, int socket, const std::string& processName);
    ~Connection();

    void Start();
    // Ends the connection and, with it, the process; returns once both are gone.
    void Shutdown();
    bool Finished() const { return _finished; }

    // Sends a whole frame; false once the peer is gone.
    bool Send(const std::vector<uint8_t>& frame);

    // Reads or writes bytes of a mapping in this process (the server's control commands).
    bool Peek(uint64_t address, size_t size, std::vector<uint8_t>* out);
    bool Poke(uint64_t address, const std::vector<uint8_t>& bytes);

    ksim::SimProcess& Process() { return *_process; }

    // Delivers message (a callback message with its header) to this process's parked
    // callback request on the device, through the driver's own simulation request sent
    // on the process's handle: waits (bounded) until a callback request is parked.
    // False when the process has no handle on the device; otherwise the driver's status.
    bool InjectCallback(const ServedDevice& device, const std::vector<uint8_t>& message,
                        uint32_t* status);
    // Waits (bounded) until this process has a callback request parked on the device;
    // false when it has no handle on the device, else whether one was parked in time.
    bool WaitParked(const ServedDevice& device, bool* parked);

  private:
    struct OpenHandle {
        std::shared_ptr<ServedDevice> device;
        std::shared_ptr<simm::Handle> handle; // also held while a callback is injected
        bool callbackFile = false; // opened with a file name below the interface
    };
    struct Pending {
        std::shared_ptr<ksim::PendingIo> io;
        std::thread waiter;
        uint32_t code = 0;
        const ServedDevice* device = nullptr;
    };

    void ReadLoop();
    void Dispatch(const kxbridge::ClientMessage& m);
    void Open(const kxbridge::ClientMessage& m);
    void Ioctl(const kxbridge::ClientMessage& m);
    void Close(const kxbridge::ClientMessage& m);
    void ReplyIoctl(uint32_t tag, const ksim::IoResult& result, bool violated);
    void EndProcess();
    // Under _mutex.
    bool ParkedOn(const ServedDevice& device) const;
    std::shared_ptr<simm::Handle> ApplicationHandle(const ServedDevice& device) const;

    DeviceServer& _server;
    int _socket;
    std::unique_ptr<ksim::SimProcess> _process;
    std::thread _reader;
    std::mutex _sendMutex;
    std::mutex _mutex; // guards _handles, _pending, _nextHandle, _injecting, _exiting
    std::condition_variable _pendingChanged;
    std::map<uint32_t, OpenHandle> _handles;
    std::map<uint32_t, Pending> _pending; // by the Ioctl's tag
    std::vector<std::thread> _finishedWaiters;
    uint32_t _nextHandle = 1;
    uint32_t _injecting = 0; // callbacks being injected from other connections' threads
    bool _exiting = false;   // the process is ending: nothing more is injected
    std::atomic<bool> _finished{false};
    bool _ended = false;
};

// While alive on a thread, a broken platform rule on that thread fails the request.
class RequestScope {
  public:
    RequestScope();
    ~RequestScope();
    bool Violated() const { return _violated; }
    static void MarkCurrent();

  private:
    RequestScope* _outer;
    bool _violated = false;
};

} // namespace kxserver
