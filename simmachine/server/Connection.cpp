#include "Connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <kx/KxCallbackMessages.h>
#include <kx/KxDeviceInterface.h>
#include <kx/KxIoctl.h>

#include "ksim/Clock.h"

using namespace kxbridge;

namespace kxserver {

namespace {

thread_local RequestScope* tScope = nullptr;

// How long a control line waits for a process to park a callback request.
constexpr auto kParkWait = std::chrono::seconds(20);

} // namespace

RequestScope::RequestScope() : _outer(tScope) { tScope = this; }
RequestScope::~RequestScope() { tScope = _outer; }

void RequestScope::MarkCurrent() {
    if (tScope != nullptr)
        tScope->_violated = true;
}

Connection::Connection(DeviceServer& server, int socket, const std::string& processName)
    : _server(server), _socket(socket),
      _process(std::make_unique<ksim::SimProcess>(processName)) {}

Connection::~Connection() {
    Shutdown();
    if (_reader.joinable())
        _reader.join();
    close(_socket);
}

void Connection::Start() {
    _reader = std::thread([this] { ReadLoop(); });
}

void Connection::Shutdown() { shutdown(_socket, SHUT_RDWR); }

bool Connection::Send(const std::vector<uint8_t>& frame) {
    std::lock_guard<std::mutex> lock(_sendMutex);
    size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = send(_socket, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void Connection::ReadLoop() {
    FrameSplitter splitter;
    std::vector<uint8_t> buffer(64 * 1024);
    std::vector<uint8_t> body;
    for (;;) {
        const ssize_t n = recv(_socket, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        if (!splitter.Append(buffer.data(), static_cast<size_t>(n))) {
            std::fprintf(stderr, "kx-device-server: %s: malformed frame length; dropped\n",
                         _process->Name().c_str());
            break;
        }
        bool bad = false;
        while (!bad && splitter.Next(&body)) {
            ClientMessage message;
            std::string error;
            if (!ParseClientMessage(body.data(), body.size(), &message, &error)) {
                std::fprintf(stderr, "kx-device-server: %s: %s; dropped\n",
                             _process->Name().c_str(), error.c_str());
                bad = true;
                break;
            }
            Dispatch(message);
        }
        if (bad)
            break;
    }
    // The peer sees the end at once, whatever it still sends.
    shutdown(_socket, SHUT_RDWR);
    EndProcess();
}

void Connection::Dispatch(const ClientMessage& m) {
    const uint32_t reply = static_cast<uint32_t>(m.type) | kReplyBit;
    switch (m.type) {
    case MessageType::List: {
        const auto devices = _server.Devices();
        FrameWriter w(reply, m.tag);
        w.U32(static_cast<uint32_t>(devices.size()));
        for (const DeviceEntry& d : devices)
            w.Device(d);
        Send(w.Finish());
        break;
    }
    case MessageType::Open:
        Open(m);
        break;
    case MessageType::Ioctl:
        Ioctl(m);
        break;
    case MessageType::Cancel: {
        std::shared_ptr<ksim::PendingIo> io;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            auto it = _pending.find(m.target);
            if (it != _pending.end())
                io = it->second.io;
        }
        if (io) {
            ksim::SimParticipant participant;
            ksim::SimProcessScope scope(*_process);
            io->Cancel();
        }
        break;
    }
    case MessageType::Close:
        Close(m);
        break;
    case MessageType::Mappings: {
        const auto views = _process->Mappings();
        FrameWriter w(reply, m.tag);
        w.U32(static_cast<uint32_t>(views.size()));
        for (const ksim::SimMappingView& v : views)
            w.U64(reinterpret_cast<uintptr_t>(v.address)).U64(v.size).U64(v.fileOffset).Str8(v.file);
        Send(w.Finish());
        break;
    }
    case MessageType::Control: {
        bool ok = false;
        RequestScope scope;
        const std::string text = _server.Command(m.command, this, &ok);
        const uint32_t status = scope.Violated() ? kStatusVerifierFailure
                                : ok             ? kStatusSuccess
                                                 : kStatusInvalidParameter;
        Send(FrameWriter(reply, m.tag)
                 .U32(status)
                 .Str8(text)
                 .Finish());
        break;
    }
    case MessageType::Notify:
        break;
    }
}

void Connection::Open(const ClientMessage& m) {
    const uint32_t reply = static_cast<uint32_t>(MessageType::Open) | kReplyBit;
    std::u16string extra;
    std::shared_ptr<ServedDevice> device = _server.FindByPath(m.path, &extra);
    if (!device) {
        Send(FrameWriter(reply, m.tag).U32(kStatusNoSuchDevice).U32(0).Finish());
        return;
    }
    RequestScope scope;
    NTSTATUS status = STATUS_SUCCESS;
    auto handle = device->device->Open(*_process, KxGuidAs<GUID>(DeviceInterfaceGuid),
                                       ConduixDeviceReferenceString, extra, &status);
    uint32_t id = 0;
    uint32_t answer = static_cast<uint32_t>(status);
    if (handle && scope.Violated()) {
        handle->Close();
        handle.reset();
    }
    if (scope.Violated())
        answer = kStatusVerifierFailure;
    else if (!handle && answer == kStatusSuccess)
        answer = kStatusNoSuchDevice;
    if (handle) {
        std::lock_guard<std::mutex> lock(_mutex);
        id = _nextHandle++;
        _handles[id] = OpenHandle{device, std::move(handle), !extra.empty()};
    }
    if (id != 0)
        _server.OnHandleOpened();
    Send(FrameWriter(reply, m.tag).U32(answer).U32(id).Finish());
}

void Connection::ReplyIoctl(uint32_t tag, const ksim::IoResult& result, bool violated) {
    const uint32_t reply = static_cast<uint32_t>(MessageType::Ioctl) | kReplyBit;
    const size_t bytes = std::min<size_t>(result.output.size(), result.information);
    Send(FrameWriter(reply, tag)
             .U32(violated ? kStatusVerifierFailure : static_cast<uint32_t>(result.status))
             .U32(static_cast<uint32_t>(result.information))
             .Bytes(result.output.data(), bytes)
             .Finish());
}

void Connection::Ioctl(const ClientMessage& m) {
    simm::Handle* handle = nullptr;
    const ServedDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _handles.find(m.handle);
        if (it != _handles.end()) {
            handle = it->second.handle.get();
            device = it->second.device.get();
        }
        if (handle != nullptr && _pending.count(m.tag) != 0)
            handle = nullptr; // a tag still in use
    }
    ksim::IoResult refused;
    if (handle == nullptr) {
        refused.status = static_cast<NTSTATUS>(kStatusInvalidHandle);
        ReplyIoctl(m.tag, refused, false);
        return;
    }
    if (!handle->IsOpen()) {
        refused.status = static_cast<NTSTATUS>(kStatusDeviceRemoved);
        ReplyIoctl(m.tag, refused, false);
        return;
    }
    std::shared_ptr<ksim::PendingIo> io;
    bool violated = false;
    {
        RequestScope scope;
        io = handle->DeviceIoControlAsync(m.code, m.input, m.outputLength);
        violated = scope.Violated();
    }
    if (m.code == KX_IOCTL_MESSAGE && m.input.size() >= sizeof(MessageHeader) && device != nullptr) {
        MessageHeader header;
        std::memcpy(&header, m.input.data(), sizeof(header));
        _server.OnMessageSent(device->entry.number, header.id);
    }
    if (io->Done()) {
        ReplyIoctl(m.tag, io->Result(), violated);
        return;
    }
    // Pending: answered when the driver completes it (or a cancel or the exit ends it).
    std::lock_guard<std::mutex> lock(_mutex);
    Pending& pending = _pending[m.tag];
    pending.io = io;
    pending.code = m.code;
    pending.device = device;
    _pendingChanged.notify_all();
    pending.waiter = std::thread([this, tag = m.tag, io, violated] {
        {
            ksim::SimParticipant participant;
            io->Wait(-1);
        }
        ReplyIoctl(tag, io->Result(), violated);
        std::lock_guard<std::mutex> relock(_mutex);
        auto it = _pending.find(tag);
        if (it != _pending.end()) {
            _finishedWaiters.push_back(std::move(it->second.waiter));
            _pending.erase(it);
            _pendingChanged.notify_all();
        }
    });
}

void Connection::Close(const ClientMessage& m) {
    const uint32_t reply = static_cast<uint32_t>(MessageType::Close) | kReplyBit;
    OpenHandle taken;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _handles.find(m.handle);
        if (it != _handles.end()) {
            taken = std::move(it->second);
            _handles.erase(it);
        }
    }
    if (!taken.handle) {
        Send(FrameWriter(reply, m.tag).U32(kStatusInvalidHandle).Finish());
        return;
    }
    // A close cancels what the handle still has pending, as CloseHandle does.
    RequestScope scope;
    NTSTATUS status = STATUS_SUCCESS;
    if (taken.handle->IsOpen())
        status = taken.handle->Close();
    Send(FrameWriter(reply, m.tag)
             .U32(scope.Violated() ? kStatusVerifierFailure : static_cast<uint32_t>(status))
             .Finish());
}

void Connection::EndProcess() {
    // The process exits: its requests are cancelled, its handles closed and its mappings
    // removed, as at a process exit.
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _exiting = true;
        _pendingChanged.notify_all();
        _pendingChanged.wait(lock, [&] { return _injecting == 0; });
    }
    _server.Machine().EndProcess(*_process);
    std::map<uint32_t, Pending> pending;
    std::vector<std::thread> waiters;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            waiters.swap(_finishedWaiters);
            if (waiters.empty() && _pending.empty())
                break;
        }
        for (std::thread& t : waiters)
            t.join();
        waiters.clear();
        // Waiters of requests the exit ended are about to move themselves over.
        std::this_thread::yield();
    }
    std::map<uint32_t, OpenHandle> handles;
    size_t pendingLeft = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        handles.swap(_handles);
        pendingLeft = _pending.size();
    }
    size_t open = 0;
    for (const auto& [id, h] : handles)
        open += h.handle->IsOpen();
    char summary[160];
    std::snprintf(summary, sizeof(summary), "%s ended: handles=%zu pending=%zu mappings=%zu",
                  _process->Name().c_str(), open, pendingLeft, _process->MappingCount());
    handles.clear();
    _process.reset();
    _server.OnConnectionFinished(summary, _finished);
}

bool Connection::ParkedOn(const ServedDevice& device) const {
    for (const auto& [tag, p] : _pending)
        if (p.code == KX_IOCTL_CALLBACK && p.device == &device && !p.io->Done())
            return true;
    return false;
}

std::shared_ptr<simm::Handle> Connection::ApplicationHandle(const ServedDevice& device) const {
    for (const auto& [id, h] : _handles)
        if (h.device.get() == &device && !h.callbackFile && h.handle->IsOpen())
            return h.handle;
    return nullptr;
}

bool Connection::WaitParked(const ServedDevice& device, bool* parked) {
    std::unique_lock<std::mutex> lock(_mutex);
    if (_exiting || ApplicationHandle(device) == nullptr)
        return false;
    *parked = _pendingChanged.wait_for(lock, kParkWait,
                                       [&] { return _exiting || ParkedOn(device); }) &&
              !_exiting;
    return true;
}

bool Connection::InjectCallback(const ServedDevice& device, const std::vector<uint8_t>& message,
                                uint32_t* status) {
    std::unique_lock<std::mutex> lock(_mutex);
    if (_exiting)
        return false;
    std::shared_ptr<simm::Handle> handle = ApplicationHandle(device);
    if (handle == nullptr)
        return false;
    if (!_pendingChanged.wait_for(lock, kParkWait, [&] { return _exiting || ParkedOn(device); }) ||
        _exiting) {
        *status = kStatusInvalidParameter;
        return true;
    }
    // The process stays until this injection is done (EndProcess waits for it).
    ++_injecting;
    lock.unlock();
    std::vector<uint8_t> request(kSimulateCallbackEmbeddedOffset + message.size());
    const MessageHeader header{static_cast<uint32_t>(request.size()), IM_SIMULATE_CALLBACK, 0};
    std::memcpy(request.data(), &header, sizeof(header));
    std::copy(message.begin(), message.end(), request.begin() + kSimulateCallbackEmbeddedOffset);
    RequestScope scope;
    const ksim::IoResult result = handle->DeviceIoControl(KX_IOCTL_MESSAGE, request, 0);
    *status = scope.Violated() ? kStatusVerifierFailure : static_cast<uint32_t>(result.status);
    handle.reset();
    std::lock_guard<std::mutex> relock(_mutex);
    --_injecting;
    _pendingChanged.notify_all();
    return true;
}

bool Connection::Peek(uint64_t address, size_t size, std::vector<uint8_t>* out) {
    const void* p = reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
    if (size == 0 || size > kMaxIoLength || !_process || !_process->IsMapped(p, size))
        return false;
    out->resize(size);
    std::memcpy(out->data(), p, size);
    return true;
}

bool Connection::Poke(uint64_t address, const std::vector<uint8_t>& bytes) {
    void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
    if (bytes.empty() || !_process || !_process->IsMapped(p, bytes.size()))
        return false;
    std::memcpy(p, bytes.data(), bytes.size());
    return true;
}

} // namespace kxserver
