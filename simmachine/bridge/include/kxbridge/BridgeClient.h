// A client of the device server (POSIX sockets, or Winsock under Windows): lists the served devices, opens their
// interfaces, sends device I/O control requests that may stay pending, maps the
// driver's shared memory and receives arrival and removal notifications.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kxbridge/BridgeProtocol.h"

namespace kxbridge {

struct IoReply {
    uint32_t status = 0;
    uint32_t information = 0;
    std::vector<uint8_t> output;
};

struct Notification {
    uint32_t event = 0; // 0 arrival, 1 removal
    DeviceEntry device;
};

class BridgeClient {
  public:
    BridgeClient() = default;
    ~BridgeClient(); // disconnects: the server ends this client's process
    BridgeClient(const BridgeClient&) = delete;
    BridgeClient& operator=(const BridgeClient&) = delete;

    bool Connect(uint16_t port);
    // Reads the port the server wrote.
    bool ConnectFromPortFile(const std::string& file);
    void Disconnect();
    bool Connected() const;

    // Each false (or an error status) when the connection is gone.
    bool List(std::vector<DeviceEntry>* devices);
    uint32_t Open(const std::u16string& path, uint32_t* handle);
    uint32_t Close(uint32_t handle);
    // Sends a request and returns its tag; the reply is had with Wait.
    uint32_t IoctlAsync(uint32_t handle, uint32_t code, const std::vector<uint8_t>& input,
                        uint32_t outputLength);
    // Waits for the request's completion; false when the connection went first.
    bool Wait(uint32_t tag, IoReply* reply);
    bool Done(uint32_t tag);
    void Cancel(uint32_t tag);
    IoReply Ioctl(uint32_t handle, uint32_t code, const std::vector<uint8_t>& input,
                  uint32_t outputLength);
    bool Mappings(std::vector<MappingEntry>* mappings);
    uint32_t Control(const std::string& line, std::string* text = nullptr);
    // The server's own view of count bytes at a server-side address of this client's
    // mappings, as hex; and a write of hex bytes there (control lines peek and poke).
    uint32_t Peek(uint64_t address, size_t count, std::string* hex);
    uint32_t Poke(uint64_t address, const std::string& hex);

    // This side's view of size bytes at a server-side address in a mapping of this
    // client's process: the same memory, mapped here. Null when it is not mapped. Views of
    // mappings the server has since removed are released here at each call.
    void* MapServerAddress(uint64_t address, size_t size);

    // Waits for the next arrival or removal; false when the connection is gone.
    bool NextNotification(Notification* notification);

    // A connected TCP socket to the loopback port, or kNoSocket.
    using Socket = intptr_t;
    static constexpr Socket kNoSocket = -1;
    static Socket ConnectLoopback(uint16_t port);
    static void CloseSocket(Socket s);

  private:
    uint32_t NextTag();
    uint32_t Send(FrameWriter& frame, uint32_t tag);
    // Sends a request whose payload fill writes, and waits for its reply.
    template <class Fill> bool RoundTrip(MessageType type, Fill fill, ServerMessage* reply);
    bool Await(uint32_t tag, ServerMessage* reply);
    void ReadLoop();

    Socket _socket = kNoSocket;
    std::thread _reader;
    mutable std::mutex _mutex; // guards everything below
    std::condition_variable _changed;
    std::map<uint32_t, ServerMessage> _replies;
    std::deque<Notification> _notifications;
    bool _closed = true;
    uint32_t _nextTag = 1;
    std::mutex _sendMutex;
    struct LocalMapping {
        MappingEntry entry;
        void* base = nullptr; // the whole mapping here
        size_t length = 0;
        void* section = nullptr; // Windows: the file mapping object
        size_t skew = 0; // bytes before the entry's first byte
    };
    std::vector<LocalMapping> _local;
};

} // namespace kxbridge
