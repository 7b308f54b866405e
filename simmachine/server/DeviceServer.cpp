#include "DeviceServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <kx/KxDeviceInterface.h>
#include <kx/KxMessageHeader.h>

#include "Connection.h"
#include "RenderedSine.h"
#include "entry/EntryCallbacks.h"
#include "ksim/Pool.h"
#include "ksim/UsbHost.h"
#include "ksim/Verifier.h"

using namespace kxbridge;

namespace kxserver {

namespace {

constexpr uint32_t kRootDevInst = 1;

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Whether text begins with prefix, without regard to case.
bool StartsWithIgnoringCase(const std::u16string& text, const std::u16string& prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[i]) != Lower(prefix[i]))
            return false;
    return true;
}

DeviceEntry MakeEntry(uint32_t number, uint16_t vendorId, uint16_t productId) {
    char ids[96];
    std::snprintf(ids, sizeof(ids), "USB\\VID_%04X&PID_%04X&REV_0100", vendorId, productId);
    const std::string first = ids;
    std::snprintf(ids, sizeof(ids), "USB\\VID_%04X&PID_%04X", vendorId, productId);
    const std::string second = ids;
    std::snprintf(ids, sizeof(ids), "\\\\?\\usb#vid_%04x&pid_%04x#kx%u#", vendorId, productId,
                  number);
    const std::string stem = ids;
    DeviceEntry e;
    e.number = number;
    e.vendorId = vendorId;
    e.productId = productId;
    e.usbDevInst = 0x100 + number * 2;
    e.functionDevInst = e.usbDevInst + 1;
    e.parentDevInst = kRootDevInst;
    e.hardwareIds = Widen(first) + u'\0' + Widen(second) + u'\0' + u'\0';
    e.description = u"USB Audio Device";
    e.usbPath = Widen(stem + "{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    e.functionPath = Widen(stem + "{5e2c7a40-93d1-4b6f-8e25-7c1a9f0b3d64}\\") +
                     ConduixDeviceReferenceString;
    return e;
}

// An even count of hex digits as bytes; false for anything else (empty included).
bool ParseHex(const std::string& hex, std::vector<uint8_t>* bytes) {
    if (hex.empty() || hex.size() % 2 != 0)
        return false;
    bytes->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[i + 1])) ||
            std::sscanf(hex.c_str() + i, "%2x", &value) != 1)
            return false;
        bytes->push_back(static_cast<uint8_t>(value));
    }
    return true;
}

DeviceServer* g_server = nullptr;
std::atomic<size_t> g_violations{0};

} // namespace

DeviceServer::DeviceServer(const std::string& shmFolder) {
    ksim::SimPool::SetSharedMemoryFolder(shmFolder);
    g_server = this;
    ksim::SimVerifier::SetHandler([](const ksim::SimViolation& v) {
        RequestScope::MarkCurrent();
        if (g_server != nullptr)
            g_server->OnViolation(std::string(ksim::SimCheckName(v.check)) + ": " + v.message);
    });
    _machine = std::make_unique<simm::Machine>(ksim::SimClockMode::Real);
}

DeviceServer::~DeviceServer() {
    Stop();
    CloseListener(); // when Serve never ran
    ReapConnections(true);
    std::map<uint32_t, std::shared_ptr<ServedDevice>> devices;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        devices.swap(_devices);
    }
    for (auto& [number, served] : devices)
        served->device->Remove();
    devices.clear();
    if (_machine->DriverLoaded())
        _machine->UnloadDriver();
    _machine.reset();
    ksim::SimPool::SetSharedMemoryFolder("");
    g_server = nullptr;
}

size_t DeviceServer::Violations() { return g_violations; }

void DeviceServer::OnViolation(const std::string& text) {
    ++g_violations;
    std::fprintf(stderr, "kx-device-server: verifier: %s\n", text.c_str());
}

void DeviceServer::OnConnectionFinished(const std::string& summary, std::atomic<bool>& finished) {
    std::fprintf(stderr, "kx-device-server: %s\n", summary.c_str());
    std::lock_guard<std::mutex> lock(_mutex);
    _ended.push_back(summary);
    // Under the lock with its summary: a drain that sees it finished also lists it.
    finished = true;
    _connectionsChanged.notify_all();
}

// Waits until at most `alive` connections are left; then the summaries of the processes
// that ended, one a line.
std::string DeviceServer::Drain(size_t alive) {
    std::unique_lock<std::mutex> lock(_mutex);
    _connectionsChanged.wait(lock, [&] {
        size_t n = 0;
        for (const auto& c : _connections)
            n += !c->Finished();
        return n <= alive || _stopping;
    });
    std::string text;
    for (const std::string& summary : _ended)
        text += summary + "\n";
    return text;
}

bool DeviceServer::Start() { return _machine->LoadDriver(DriverEntry) == STATUS_SUCCESS; }

uint16_t DeviceServer::Listen() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener);
        return 0;
    }
    _listener = listener;
    return ntohs(address.sin_port);
}

void DeviceServer::Serve() {
    const int listener = _listener;
    while (!_stopping) {
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        const int s = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (s < 0) {
            if (_stopping)
                break;
            continue;
        }
        // Bound to loopback; refuse anything that is not from it all the same.
        if (peer.sin_family != AF_INET || ntohl(peer.sin_addr.s_addr) != INADDR_LOOPBACK) {
            close(s);
            continue;
        }
        ReapConnections(false);
        std::shared_ptr<Connection> connection;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            connection = std::make_shared<Connection>(*this, s,
                                                      "client-" + std::to_string(_nextProcess++));
            _connections.push_back(connection);
        }
        connection->Start();
    }
    CloseListener();
}

void DeviceServer::CloseListener() {
    const int listener = _listener.exchange(-1);
    if (listener >= 0)
        close(listener);
}

void DeviceServer::Stop() {
    if (_stopping.exchange(true))
        return;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _connectionsChanged.notify_all();
    }
    // Wakes Serve's accept; Serve closes the socket, so that no accept runs on a closed
    // (and perhaps reused) descriptor.
    const int listener = _listener;
    if (listener >= 0)
        shutdown(listener, SHUT_RDWR);
}

void DeviceServer::ReapConnections(bool all) {
    std::vector<std::shared_ptr<Connection>> ended;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto it = _connections.begin(); it != _connections.end();) {
            if (all || (*it)->Finished()) {
                ended.push_back(*it);
                it = _connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : ended)
        c->Shutdown();
    ended.clear(); // joins each reader, which ends the process first
}

std::vector<DeviceEntry> DeviceServer::Devices() {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<DeviceEntry> entries;
    for (const auto& [number, served] : _devices)
        entries.push_back(served->entry);
    return entries;
}

std::shared_ptr<ServedDevice> DeviceServer::FindByPath(const std::u16string& path,
                                                       std::u16string* extra) {
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& [number, served] : _devices) {
        const std::u16string& function = served->entry.functionPath;
        if (!StartsWithIgnoringCase(path, function))
            continue;
        std::u16string rest = path.substr(function.size());
        if (!rest.empty() && rest[0] != u'\\')
            continue;
        *extra = rest;
        return served;
    }
    return nullptr;
}

void DeviceServer::Broadcast(uint32_t event, const DeviceEntry& entry) {
    const auto frame = FrameWriter(static_cast<uint32_t>(MessageType::Notify), 0)
                           .U32(event)
                           .Device(entry)
                           .Finish();
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        connections = _connections;
    }
    for (auto& c : connections)
        c->Send(frame);
}

std::string DeviceServer::Plug(uint16_t productId, bool* ok) {
    NTSTATUS status = STATUS_SUCCESS;
    auto usb = simm::VirtualUsbDevice::ForProduct(productId);
    auto device = _machine->PlugIn(usb, &status);
    if (!device) {
        *ok = false;
        char text[64];
        std::snprintf(text, sizeof(text), "plug failed: 0x%08X", static_cast<unsigned>(status));
        return text;
    }
    auto served = std::make_shared<ServedDevice>();
    served->device = std::move(device);
    served->usb = usb;
    served->audio = std::dynamic_pointer_cast<simm::VirtualAudioDevice>(usb);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const uint32_t number = _nextNumber++;
        served->entry = MakeEntry(number, simm::kVendorId, productId);
        _devices[number] = served;
    }
    Broadcast(0, served->entry);
    *ok = true;
    return std::to_string(served->entry.number);
}

std::string DeviceServer::Unplug(uint32_t number, bool surprise, bool* ok) {
    std::shared_ptr<ServedDevice> served;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _devices.find(number);
        if (it != _devices.end()) {
            served = it->second;
            _devices.erase(it);
        }
    }
    if (!served) {
        *ok = false;
        return "no such device";
    }
    if (surprise)
        served->device->SurpriseRemove();
    else
        served->device->Remove();
    Broadcast(1, served->entry);
    *ok = true;
    return "removed";
}

std::string DeviceServer::InjectCallback(uint32_t number, const std::vector<uint8_t>& message,
                                         Connection* from, bool* ok) {
    MessageHeader header{};
    if (message.size() < sizeof(header))
        return "a callback message starts with its header";
    std::memcpy(&header, message.data(), sizeof(header));
    if (header.size != message.size())
        return "the message's size field does not match its bytes";
    std::shared_ptr<ServedDevice> served;
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _devices.find(number);
        if (it != _devices.end())
            served = it->second;
        connections = _connections;
    }
    if (!served)
        return "no such device";
    size_t delivered = 0, refused = 0;
    for (auto& c : connections) {
        uint32_t status = kStatusSuccess;
        if (c.get() == from || c->Finished() || !c->InjectCallback(*served, message, &status))
            continue;
        ++(status == kStatusSuccess ? delivered : refused);
    }
    if (delivered == 0 && refused == 0)
        return "no other process has the device open";
    *ok = refused == 0;
    return "delivered to " + std::to_string(delivered) + ", refused by " + std::to_string(refused);
}

std::string DeviceServer::WaitParked(uint32_t number, Connection* from, bool* ok) {
    // A process that has not opened the device yet is waited for too, as long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        std::shared_ptr<ServedDevice> served;
        std::vector<std::shared_ptr<Connection>> connections;
        uint64_t opens = 0;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            auto it = _devices.find(number);
            if (it != _devices.end())
                served = it->second;
            connections = _connections;
            opens = _opens;
        }
        if (!served)
            return "no such device";
        size_t parked = 0, waiting = 0;
        for (auto& c : connections) {
            bool isParked = false;
            if (c.get() == from || c->Finished() || !c->WaitParked(*served, &isParked))
                continue;
            ++(isParked ? parked : waiting);
        }
        if (parked != 0 || waiting != 0) {
            *ok = waiting == 0;
            return "parked in " + std::to_string(parked) + ", not in " + std::to_string(waiting);
        }
        std::unique_lock<std::mutex> lock(_mutex);
        if (!_connectionsChanged.wait_until(lock, deadline,
                                            [&] { return _opens != opens || _stopping; }) ||
            _stopping)
            return "no other process has the device open";
    }
}

void DeviceServer::OnMessageSent(uint32_t number, uint32_t id) {
    std::lock_guard<std::mutex> lock(_mutex);
    ++_sent[{number, id}];
    _connectionsChanged.notify_all();
}

std::string DeviceServer::AwaitMessages(uint32_t number, uint32_t id, uint64_t count, bool* ok) {
    std::unique_lock<std::mutex> lock(_mutex);
    auto sent = [&] {
        auto it = _sent.find({number, id});
        return it == _sent.end() ? uint64_t{0} : it->second;
    };
    _connectionsChanged.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return sent() >= count || _stopping; });
    *ok = sent() >= count;
    return std::to_string(sent());
}

std::shared_ptr<ServedDevice> DeviceServer::RenderingDevice(uint32_t number, std::string* why) {
    std::shared_ptr<ServedDevice> served;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _devices.find(number);
        if (it != _devices.end())
            served = it->second;
    }
    if (!served) {
        *why = "no such device";
        return nullptr;
    }
    if (!served->audio ||
        served->audio->Layout().Find(simm::InterfaceRole::AudioStreamingOut) == nullptr) {
        *why = "the device has no audio render";
        return nullptr;
    }
    return served;
}

std::string DeviceServer::ClearRendered(uint32_t number, bool* ok) {
    std::string why;
    auto served = RenderingDevice(number, &why);
    if (!served)
        return why;
    served->audio->ClearRendered();
    served->lateAtClear = served->usb->Host().LateStarts();
    *ok = true;
    return "cleared";
}

std::string DeviceServer::RenderedSine(uint32_t number, double frequency, bool* ok) {
    std::string why;
    auto served = RenderingDevice(number, &why);
    if (!served)
        return why;
    simm::VirtualAudioDevice* audio = served->audio.get();
    const uint64_t late = served->usb->Host().LateStarts() - served->lateAtClear;
    const uint32_t rate = audio->ClockRate();
    if (!(frequency > 0 && frequency < rate / 2.0))
        return "bad frequency: above 0 and below half the device's rate (" +
               std::to_string(rate) + " Hz)";
    const simm::SinkStats sink = audio->Sink();
    const auto fits =
        FitRenderedSine(audio->Rendered(), rate, audio->Layout().outFormat.bitDepth, frequency);
    std::string text;
    bool fitted = !fits.empty();
    for (const RenderedSineFit& fit : fits) {
        text += DescribeFit(fit) + "\n";
        fitted = fitted && fit.fitted;
    }
    char line[192];
    std::snprintf(line, sizeof(line),
                  "sink packets %llu gaps %llu repeats %llu misaligned %llu oversized %llu "
                  "empty %llu late %llu",
                  static_cast<unsigned long long>(sink.packets),
                  static_cast<unsigned long long>(sink.gaps),
                  static_cast<unsigned long long>(sink.repeats),
                  static_cast<unsigned long long>(sink.misaligned),
                  static_cast<unsigned long long>(sink.oversized),
                  static_cast<unsigned long long>(sink.empty),
                  static_cast<unsigned long long>(late));
    *ok = fitted;
    return text + line;
}

void DeviceServer::OnHandleOpened() {
    std::lock_guard<std::mutex> lock(_mutex);
    ++_opens;
    _connectionsChanged.notify_all();
}

std::string DeviceServer::Command(const std::string& line, Connection* from, bool* ok) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    *ok = false;
    if (verb == "plug") {
        unsigned productId = 0;
        if (!(in >> std::hex >> productId) || productId > 0xFFFF)
            return "usage: plug <product id in hex>";
        return Plug(static_cast<uint16_t>(productId), ok);
    }
    if (verb == "unplug" || verb == "surprise") {
        uint32_t number = 0;
        if (!(in >> number))
            return "usage: " + verb + " <device number>";
        return Unplug(number, verb == "surprise", ok);
    }
    if (verb == "list") {
        std::string text;
        for (const DeviceEntry& d : Devices()) {
            char row[64];
            std::snprintf(row, sizeof(row), "%u %04X %04X\n", d.number, d.vendorId, d.productId);
            text += row;
        }
        *ok = true;
        return text;
    }
    if (verb == "peek" || verb == "poke") {
        uint64_t address = 0;
        if (from == nullptr || !(in >> std::hex >> address))
            return "usage: peek <address> <count> | poke <address> <hex bytes> (clients only)";
        if (verb == "peek") {
            size_t count = 0;
            std::vector<uint8_t> bytes;
            if (!(in >> std::dec >> count) || !from->Peek(address, count, &bytes))
                return "not mapped in this process";
            std::string text;
            for (uint8_t b : bytes) {
                char hex[3];
                std::snprintf(hex, sizeof(hex), "%02x", b);
                text += hex;
            }
            *ok = true;
            return text;
        }
        std::string hex;
        in >> hex;
        std::vector<uint8_t> bytes;
        if (!ParseHex(hex, &bytes))
            return "bad hex bytes";
        if (!from->Poke(address, bytes))
            return "not mapped in this process";
        *ok = true;
        return "written";
    }
    if (verb == "callback") {
        uint32_t number = 0;
        std::string hex;
        std::vector<uint8_t> message;
        if (!(in >> number >> hex) || !ParseHex(hex, &message))
            return "usage: callback <device number> <hex bytes of the message>";
        return InjectCallback(number, message, from, ok);
    }
    if (verb == "parked") {
        uint32_t number = 0;
        if (!(in >> number))
            return "usage: parked <device number>";
        return WaitParked(number, from, ok);
    }
    if (verb == "sent") {
        uint32_t number = 0, id = 0;
        uint64_t count = 0;
        if (!(in >> number >> id >> count))
            return "usage: sent <device number> <message id> <count>";
        return AwaitMessages(number, id, count, ok);
    }
    if (verb == "rendered") {
        static const char* const usage =
            "usage: rendered <device number> clear | rendered <device number> sine <Hz>";
        uint32_t number = 0;
        std::string what, hz, rest;
        if (!(in >> number >> what))
            return usage;
        if (what == "clear" && !(in >> rest))
            return ClearRendered(number, ok);
        if (what != "sine" || !(in >> hz) || (in >> rest))
            return usage;
        char* end = nullptr;
        const double frequency = std::strtod(hz.c_str(), &end);
        if (end == hz.c_str() || *end != '\0' || !std::isfinite(frequency))
            return "bad frequency: " + hz;
        return RenderedSine(number, frequency, ok);
    }
    if (verb == "clients") {
        std::lock_guard<std::mutex> lock(_mutex);
        size_t n = 0;
        for (const auto& c : _connections)
            n += !c->Finished();
        *ok = true;
        return std::to_string(n);
    }
    if (verb == "drain") {
        size_t alive = 0;
        if (!(in >> alive))
            return "usage: drain <connections left>";
        *ok = true;
        return Drain(alive);
    }
    if (verb == "break-rule") {
        // Checks the verifier's sink: logged, the request fails, the exit status is 1.
        ksim::SimVerifier::Report(ksim::SimCheck::Unsupported, "a broken rule asked for by a client");
        *ok = true;
        return "reported";
    }
    if (verb == "quit") {
        Stop();
        *ok = true;
        return "stopping";
    }
    return "unknown command: " + verb;
}

} // namespace kxserver
