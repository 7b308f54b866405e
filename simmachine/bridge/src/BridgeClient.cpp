#include "kxbridge/BridgeClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace kxbridge {

namespace {

uint32_t RequestType(MessageType t) { return static_cast<uint32_t>(t); }

} // namespace

BridgeClient::~BridgeClient() {
    Disconnect();
    for (LocalMapping& m : _local)
        munmap(m.base, m.length);
}

int BridgeClient::ConnectLoopback(uint16_t port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

bool BridgeClient::Connect(uint16_t port) {
    const int s = ConnectLoopback(port);
    if (s < 0)
        return false;
    _socket = s;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _closed = false;
    }
    _reader = std::thread([this] { ReadLoop(); });
    return true;
}

bool BridgeClient::ConnectFromPortFile(const std::string& file) {
    std::ifstream in(file);
    unsigned port = 0;
    if (!(in >> port) || port == 0 || port > 0xFFFF)
        return false;
    return Connect(static_cast<uint16_t>(port));
}

void BridgeClient::Disconnect() {
    if (_socket < 0)
        return;
    shutdown(_socket, SHUT_RDWR);
    if (_reader.joinable())
        _reader.join();
    close(_socket);
    _socket = -1;
}

bool BridgeClient::Connected() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return !_closed;
}

void BridgeClient::ReadLoop() {
    FrameSplitter splitter;
    std::vector<uint8_t> buffer(64 * 1024);
    std::vector<uint8_t> body;
    bool good = true;
    while (good) {
        const ssize_t n = recv(_socket, buffer.data(), buffer.size(), 0);
        if (n <= 0 || !splitter.Append(buffer.data(), static_cast<size_t>(n)))
            break;
        while (splitter.Next(&body)) {
            ServerMessage m;
            if (!ParseServerMessage(body.data(), body.size(), &m, nullptr)) {
                good = false;
                break;
            }
            std::lock_guard<std::mutex> lock(_mutex);
            if (m.type == RequestType(MessageType::Notify) && m.devices.size() == 1)
                _notifications.push_back({m.event, std::move(m.devices[0])});
            else
                _replies[m.tag] = std::move(m);
            _changed.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _closed = true;
    _changed.notify_all();
}

uint32_t BridgeClient::Send(FrameWriter& frame, uint32_t tag) {
    const std::vector<uint8_t> bytes = frame.Finish();
    std::lock_guard<std::mutex> lock(_sendMutex);
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return 0;
        sent += static_cast<size_t>(n);
    }
    return tag;
}

bool BridgeClient::Await(uint32_t tag, ServerMessage* reply) {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [&] { return _replies.count(tag) != 0 || _closed; });
    auto it = _replies.find(tag);
    if (it == _replies.end())
        return false;
    *reply = std::move(it->second);
    _replies.erase(it);
    return true;
}

uint32_t BridgeClient::NextTag() {
    std::lock_guard<std::mutex> lock(_mutex);
    const uint32_t tag = _nextTag++;
    if (_nextTag == 0)
        _nextTag = 1;
    return tag;
}

template <class Fill>
bool BridgeClient::RoundTrip(MessageType type, Fill fill, ServerMessage* reply) {
    const uint32_t tag = NextTag();
    FrameWriter w(RequestType(type), tag);
    fill(w);
    return Send(w, tag) != 0 && Await(tag, reply);
}

namespace {

void NoPayload(FrameWriter&) {}

} // namespace

bool BridgeClient::List(std::vector<DeviceEntry>* devices) {
    ServerMessage reply;
    if (!RoundTrip(MessageType::List, NoPayload, &reply))
        return false;
    *devices = std::move(reply.devices);
    return true;
}

uint32_t BridgeClient::Open(const std::u16string& path, uint32_t* handle) {
    ServerMessage reply;
    *handle = 0;
    if (!RoundTrip(MessageType::Open, [&](FrameWriter& w) { w.Str16(path); }, &reply))
        return kStatusDeviceRemoved;
    *handle = reply.handle;
    return reply.status;
}

uint32_t BridgeClient::Close(uint32_t handle) {
    ServerMessage reply;
    if (!RoundTrip(MessageType::Close, [&](FrameWriter& w) { w.U32(handle); }, &reply))
        return kStatusDeviceRemoved;
    return reply.status;
}

uint32_t BridgeClient::IoctlAsync(uint32_t handle, uint32_t code, const std::vector<uint8_t>& input,
                                  uint32_t outputLength) {
    const uint32_t tag = NextTag();
    FrameWriter w(RequestType(MessageType::Ioctl), tag);
    w.U32(handle).U32(code).U32(outputLength).Bytes(input.data(), input.size());
    return Send(w, tag);
}

bool BridgeClient::Wait(uint32_t tag, IoReply* reply) {
    ServerMessage m;
    if (tag == 0 || !Await(tag, &m))
        return false;
    reply->status = m.status;
    reply->information = m.information;
    reply->output = std::move(m.output);
    return true;
}

bool BridgeClient::Done(uint32_t tag) {
    std::lock_guard<std::mutex> lock(_mutex);
    return _replies.count(tag) != 0;
}

void BridgeClient::Cancel(uint32_t tag) {
    FrameWriter w(RequestType(MessageType::Cancel), 0);
    w.U32(tag);
    Send(w, 0);
}

IoReply BridgeClient::Ioctl(uint32_t handle, uint32_t code, const std::vector<uint8_t>& input,
                            uint32_t outputLength) {
    IoReply reply;
    if (!Wait(IoctlAsync(handle, code, input, outputLength), &reply))
        reply.status = kStatusDeviceRemoved;
    return reply;
}

bool BridgeClient::Mappings(std::vector<MappingEntry>* mappings) {
    ServerMessage reply;
    if (!RoundTrip(MessageType::Mappings, NoPayload, &reply))
        return false;
    *mappings = std::move(reply.mappings);
    return true;
}

uint32_t BridgeClient::Control(const std::string& line, std::string* text) {
    ServerMessage reply;
    if (!RoundTrip(MessageType::Control, [&](FrameWriter& w) { w.Str8(line); }, &reply))
        return kStatusDeviceRemoved;
    if (text != nullptr)
        *text = reply.text;
    return reply.status;
}

void* BridgeClient::MapServerAddress(uint64_t address, size_t size) {
    auto inside = [&](const MappingEntry& e) {
        return address >= e.address && size <= e.size && address - e.address <= e.size - size;
    };
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (LocalMapping& m : _local)
            if (inside(m.entry))
                return static_cast<uint8_t*>(m.base) + m.skew + (address - m.entry.address);
    }
    std::vector<MappingEntry> mappings;
    if (!Mappings(&mappings))
        return nullptr;
    for (const MappingEntry& e : mappings) {
        if (!inside(e) || e.file.empty())
            continue;
        const int fd = open(e.file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        const uint64_t start = e.fileOffset / page * page;
        LocalMapping local;
        local.entry = e;
        local.skew = static_cast<size_t>(e.fileOffset - start);
        local.length = local.skew + static_cast<size_t>(e.size);
        local.base = mmap(nullptr, local.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                          static_cast<off_t>(start));
        close(fd);
        if (local.base == MAP_FAILED)
            return nullptr;
        std::lock_guard<std::mutex> lock(_mutex);
        _local.push_back(local);
        return static_cast<uint8_t*>(local.base) + local.skew + (address - e.address);
    }
    return nullptr;
}

bool BridgeClient::NextNotification(Notification* notification) {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [&] { return !_notifications.empty() || _closed; });
    if (_notifications.empty())
        return false;
    *notification = std::move(_notifications.front());
    _notifications.pop_front();
    return true;
}

} // namespace kxbridge
