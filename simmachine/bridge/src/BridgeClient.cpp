#include "kxbridge/BridgeClient.h"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <fstream>

namespace kxbridge {

namespace {

uint32_t RequestType(MessageType t) { return static_cast<uint32_t>(t); }

#ifdef _WIN32
constexpr int kNoSignal = 0;
using SocketLength = int;

// Winsock is started once for the process and left running.
bool StartSockets() {
    // A function-local static is initialised once even with concurrent callers; a failed start is
    // remembered, not retried.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SOCKET AsSocket(BridgeClient::Socket s) { return static_cast<SOCKET>(s); }
#else
// Sending on a connection the peer has closed then returns an error instead of raising SIGPIPE,
// which by default ends the process.
constexpr int kNoSignal = MSG_NOSIGNAL;
bool StartSockets() { return true; }
int AsSocket(BridgeClient::Socket s) { return static_cast<int>(s); }
#endif

// May take fewer bytes than offered; Send loops over the rest.
ptrdiff_t SendSome(BridgeClient::Socket s, const uint8_t* data, size_t size) {
    return send(AsSocket(s), reinterpret_cast<const char*>(data), static_cast<int>(size), kNoSignal);
}

ptrdiff_t ReceiveSome(BridgeClient::Socket s, uint8_t* data, size_t size) {
    return recv(AsSocket(s), reinterpret_cast<char*>(data), static_cast<int>(size), 0);
}

#ifdef _WIN32
// Maps [offset, offset + length) of a file of this machine's shared-memory folder through
// the drive that shows the host's root.
bool MapFile(const std::string& file, uint64_t offset, size_t length, void** base,
             void** section) {
    std::wstring path = L"Z:";
    // For example, /dev/shm/a becomes Z:\dev\shm\a.
    for (char c : file)
        path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    HANDLE mapping = CreateFileMappingW(handle, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    // The mapping object keeps the file open by itself, so this handle is no longer needed.
    CloseHandle(handle);
    if (mapping == nullptr)
        return false;
    // The offset goes in as two 32-bit halves and must be a multiple of the allocation
    // granularity, which MapServerAddress sees to.
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, static_cast<DWORD>(offset >> 32),
                               static_cast<DWORD>(offset), length);
    if (view == nullptr) {
        CloseHandle(mapping);
        return false;
    }
    *base = view;
    *section = mapping;
    return true;
}

void UnmapFile(void* base, size_t, void* section) {
    UnmapViewOfFile(base);
    CloseHandle(section);
}

uint64_t MappingGranularity() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwAllocationGranularity;
}
#else
bool MapFile(const std::string& file, uint64_t offset, size_t length, void** base, void**) {
    const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    void* view = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                      static_cast<off_t>(offset));
    // The mapping outlives the descriptor.
    close(fd);
    if (view == MAP_FAILED)
        return false;
    *base = view;
    return true;
}

void UnmapFile(void* base, size_t length, void*) { munmap(base, length); }

uint64_t MappingGranularity() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }
#endif

} // namespace

// Pointers from MapServerAddress stay valid through Disconnect and end here, when the views are
// unmapped.
BridgeClient::~BridgeClient() {
    Disconnect();
    for (LocalMapping& m : _local)
        UnmapFile(m.base, m.length, m.section);
}

BridgeClient::Socket BridgeClient::ConnectLoopback(uint16_t port) {
    if (!StartSockets())
        return kNoSocket;
#ifdef _WIN32
    const SOCKET raw = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (raw == INVALID_SOCKET)
        return kNoSocket;
    const Socket s = static_cast<Socket>(raw);
#else
    const Socket s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return kNoSocket;
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(AsSocket(s), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        CloseSocket(s);
        return kNoSocket;
    }
    return s;
}

void BridgeClient::CloseSocket(Socket s) {
#ifdef _WIN32
    closesocket(AsSocket(s));
#else
    close(AsSocket(s));
#endif
}

bool BridgeClient::Connect(uint16_t port) {
    const Socket s = ConnectLoopback(port);
    if (s == kNoSocket)
        return false;
    // The socket and the cleared _closed must be in place before the reader starts: it reads from
    // the socket at once, and if it ended early, clearing the flag afterwards would hide that.
    _socket = s;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _closed = false;
    }
    _reader = std::thread([this] { ReadLoop(); });
    return true;
}

// False also when the file is absent or holds no number from 1 to 65535.
bool BridgeClient::ConnectFromPortFile(const std::string& file) {
    std::ifstream in(file);
    unsigned port = 0;
    if (!(in >> port) || port == 0 || port > 0xFFFF)
        return false;
    return Connect(static_cast<uint16_t>(port));
}

// Shutdown makes the reader's blocked receive return, the join waits for it to leave, and only
// then is the socket closed, so the reader cannot touch a descriptor that has been reused. A
// second call does nothing.
void BridgeClient::Disconnect() {
    if (_socket == kNoSocket)
        return;
#ifdef _WIN32
    shutdown(AsSocket(_socket), SD_BOTH);
#else
    shutdown(AsSocket(_socket), SHUT_RDWR);
#endif
    if (_reader.joinable())
        _reader.join();
    CloseSocket(_socket);
    _socket = kNoSocket;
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
        const ptrdiff_t n = ReceiveSome(_socket, buffer.data(), buffer.size());
        // Zero means the server closed the connection, a negative value an error; a malformed
        // stream cannot be resynchronised, so it ends the loop too.
        if (n <= 0 || !splitter.Append(buffer.data(), static_cast<size_t>(n)))
            break;
        while (splitter.Next(&body)) {
            ServerMessage m;
            if (!ParseServerMessage(body.data(), body.size(), &m, nullptr)) {
                good = false;
                break;
            }
            // Taken per message, so callers can collect replies between frames.
            std::lock_guard<std::mutex> lock(_mutex);
            if (m.type == RequestType(MessageType::Notify) && m.devices.size() == 1)
                _notifications.push_back({m.event, std::move(m.devices[0])});
            else
                _replies[m.tag] = std::move(m);
            _changed.notify_all();
        }
    }
    // Reached on each way out of the loop. Replies and notifications already stored remain and can
    // still be fetched.
    std::lock_guard<std::mutex> lock(_mutex);
    _closed = true;
    _changed.notify_all();
}

// Returns the tag once the whole frame is out, or 0 on failure. The send mutex keeps frames from
// different threads from interleaving.
uint32_t BridgeClient::Send(FrameWriter& frame, uint32_t tag) {
    const std::vector<uint8_t> bytes = frame.Finish();
    std::lock_guard<std::mutex> lock(_sendMutex);
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ptrdiff_t n = SendSome(_socket, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0)
            return 0;
        sent += static_cast<size_t>(n);
    }
    return tag;
}

// Looks for the reply before giving up on a closed connection, so one that arrived just before the
// end is still delivered. Taking it erases it: a second wait for the same tag would block until
// the connection closes.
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
    // Skips 0 on wrap-around, as Send uses 0 for failure: after 0xFFFFFFFF comes 1.
    if (_nextTag == 0)
        _nextTag = 1;
    return tag;
}

// Blocks only the calling thread; others can have requests under way, each waiting for its own
// tag.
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

// The handle is 0 when the connection is lost.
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

// Returns 0 when sending failed, which Wait turns into false without blocking.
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

// Does not consume the reply. It stays false if the connection ends first, so a polling loop must
// also check Connected.
bool BridgeClient::Done(uint32_t tag) {
    std::lock_guard<std::mutex> lock(_mutex);
    return _replies.count(tag) != 0;
}

// The frame's own tag is 0 because no reply comes to a Cancel; the request to cancel is named in
// the payload. That request still completes under its own tag and is collected with Wait.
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

// The text is left untouched when the connection is lost.
uint32_t BridgeClient::Control(const std::string& line, std::string* text) {
    ServerMessage reply;
    if (!RoundTrip(MessageType::Control, [&](FrameWriter& w) { w.Str8(line); }, &reply))
        return kStatusDeviceRemoved;
    if (text != nullptr)
        *text = reply.text;
    return reply.status;
}

uint32_t BridgeClient::Peek(uint64_t address, size_t count, std::string* hex) {
    // At most 43 bytes are used: 5 for the command, 16 hex digits, a space, 20 decimal digits and
    // the terminator.
    char line[64];
    std::snprintf(line, sizeof(line), "peek %llx %zu", static_cast<unsigned long long>(address),
                  count);
    return Control(line, hex);
}

uint32_t BridgeClient::Poke(uint64_t address, const std::string& hex) {
    char line[48];
    std::snprintf(line, sizeof(line), "poke %llx ", static_cast<unsigned long long>(address));
    // The hex is appended outside the buffer, so its length is not bound by it.
    return Control(line + hex);
}

void* BridgeClient::MapServerAddress(uint64_t address, size_t size) {
    auto inside = [&](const MappingEntry& e) {
        return address >= e.address && size <= e.size && address - e.address <= e.size - size;
    };
    auto same = [](const MappingEntry& a, const MappingEntry& b) {
        return a.address == b.address && a.size == b.size && a.fileOffset == b.fileOffset &&
               a.file == b.file;
    };
    // The server's list of the moment: a view of a mapping it has since removed is let go
    // of, so that an address it hands out again never reaches stale memory here.
    std::vector<MappingEntry> mappings;
    if (!Mappings(&mappings))
        return nullptr;
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto it = _local.begin(); it != _local.end();) {
        bool listed = false;
        for (const MappingEntry& e : mappings)
            listed = listed || same(e, it->entry);
        if (listed) {
            ++it;
            continue;
        }
        UnmapFile(it->base, it->length, it->section);
        it = _local.erase(it);
    }
    for (const MappingEntry& e : mappings) {
        if (!inside(e) || e.file.empty())
            continue;
        for (LocalMapping& m : _local)
            if (same(m.entry, e))
                return static_cast<uint8_t*>(m.base) + m.skew + (address - e.address);
        const uint64_t granularity = MappingGranularity();
        const uint64_t start = e.fileOffset / granularity * granularity;
        LocalMapping local;
        local.entry = e;
        local.skew = static_cast<size_t>(e.fileOffset - start);
        local.length = local.skew + static_cast<size_t>(e.size);
        if (!MapFile(e.file, start, local.length, &local.base, &local.section))
            return nullptr;
        _local.push_back(local);
        return static_cast<uint8_t*>(local.base) + local.skew + (address - e.address);
    }
    return nullptr;
}

// Hands out queued notifications in order of arrival, including those left after the connection
// closed; false comes only once the queue is empty.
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
