#include "ConduixDeviceManager.h"

#include <kx/KxConduixRecords.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "kxutil/KxException.h"
#include "kxutil/KxJson.h"
#include "kxutil/KxTrace.h"


ConduixDeviceManager::ConduixDeviceManager(ConduixPorts& ports)
    : _ports(ports),
      _devices(std::make_unique<DeviceList>(
          *ports.devices, [this](uint16_t productId) { return IsConfigured(productId); })) {}

ConduixDeviceManager::~ConduixDeviceManager() {
    Cleanup();
}

ConduixStatus ConduixDeviceManager::Start() {
    return FillDeviceConfigArray();
}

ConduixStatus ConduixDeviceManager::QueryVersion(PackedVersion*) {
    return kConduixNotOffered;
}

ConduixStatus ConduixDeviceManager::FillDeviceConfigArray() {
    KxBuffer text;
    text.SetInitialSize(256);
    const int32_t status = _ports.configuration->Read(text);
    if (status != 0) {
        KxTrace(KxTraceLevel::Error, "configuration file not read (%d)", status);
        return status;
    }
    KxVariant document;
    if (!ParseJson(text, document) || document.IsNull()) {
        KxTrace(KxTraceLevel::Error, "configuration file is not a JSON document");
        return kConduixFailed;
    }
    KxVariant devices;
    if (KxVariant::Dictionary* members = document.AsDictionary()) {
        if (auto* node = members->Find(KxVariant("Devices"))) {
            devices = node->value;
        }
    }
    std::lock_guard<KxLock> guard(_lock);
    _deviceConfigArray = devices;
    KxTrace(KxTraceLevel::Info, "configuration file contains %u devices",
            _deviceConfigArray.AsArray() ? _deviceConfigArray.Count() : 0u);
    return kConduixOk;
}

ConduixStatus ConduixDeviceManager::FindBackendForProductId(uint32_t productId,
                                                           KxString& backendName) {
    std::lock_guard<KxLock> guard(_lock);
    KxVariant::Array* entries = _deviceConfigArray.AsArray();
    if (!entries) {
        return kConduixUnsupported;
    }
    const uint32_t count = _deviceConfigArray.Count();
    for (uint32_t i = 0; i < count; ++i) {
        KxVariant::Dictionary* entry = _deviceConfigArray[i].AsDictionary();
        if (!entry) {
            continue;
        }
        auto* id = entry->Find(KxVariant("ProductId"));
        if (!id || id->value.ToUInt32() != productId) {
            continue;
        }
        auto* backend = entry->Find(KxVariant("Backend"));
        backendName = backend && backend->value.GetKind() == KxVariantKind::String
                          ? backend->value.AsString()
                          : KxString();
        return kConduixOk;
    }
    return kConduixUnsupported;
}

bool ConduixDeviceManager::IsConfigured(uint16_t productId) {
    KxString backend;
    return FindBackendForProductId(productId, backend) == kConduixOk;
}

ConduixStatus ConduixDeviceManager::Cleanup() {
    std::vector<ConduixPipeContext*> contexts;
    {
        std::lock_guard<KxLock> guard(_lock);
        while (auto* node = _pipes.Head()) {
            contexts.push_back(node->value);
            _pipes.Remove(node);
        }
        _devices->Clear();
    }
    {
        std::lock_guard<KxLock> guard(_callbackLock);
        while (auto* node = _callbacks.Head()) {
            delete node->value;
            _callbacks.Remove(node);
        }
    }
    // Outside the lock: a callback running in a backend may call back in.
    for (ConduixPipeContext* context : contexts) {
        context->Release();
    }
    return kConduixOk;
}

ConduixStatus ConduixDeviceManager::GetDescriptorCount(uint32_t* count, uint32_t* recordSize) {
    std::lock_guard<KxLock> guard(_lock);
    *count = static_cast<uint32_t>(_devices->Descriptors().size());
    *recordSize = sizeof(ConduixDeviceInfo);
    return kConduixOk;
}

ConduixStatus ConduixDeviceManager::GetDescriptors(void* buffer, uint32_t bufferBytes) {
    std::lock_guard<KxLock> guard(_lock);
    const auto& descriptors = _devices->Descriptors();
    const uint64_t need = uint64_t{descriptors.size()} * sizeof(ConduixDeviceInfo);
    if (bufferBytes < need) {
        return kConduixInvalidArgument;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    for (const auto& descriptor : descriptors) {
        std::memcpy(out, &descriptor->info, sizeof(ConduixDeviceInfo));
        out += sizeof(ConduixDeviceInfo);
    }
    return descriptors.empty() ? kConduixNoDevice : kConduixOk;
}

ConduixStatus ConduixDeviceManager::FindDescriptor(uint32_t id,
                                                   ConduixDeviceDescriptor* descriptor) {
    std::lock_guard<KxLock> guard(_lock);
    if (const ConduixDeviceDescriptor* found = _devices->FindById(id)) {
        *descriptor = *found;
        return kConduixOk;
    }
    return kConduixUnsupported;
}

uint32_t ConduixDeviceManager::PipeCount() {
    std::lock_guard<KxLock> guard(_lock);
    return _pipes.Count();
}

ConduixPipeContext* ConduixDeviceManager::HoldPipe(void* pipe) {
    std::lock_guard<KxLock> guard(_lock);
    for (auto* node = _pipes.Head(); node; node = node->next) {
        if (node->value == pipe) {
            node->value->Hold();
            return node->value;
        }
    }
    return nullptr;
}

ConduixDeviceProxy* ConduixDeviceManager::CreateProxy(ConduixPipeContext&) {
    return nullptr;
}

void ConduixDeviceManager::AbandonPipe(ConduixPipeContext* context, ConduixStatus status) {
    bool linked = false;
    {
        std::lock_guard<KxLock> guard(_lock);
        linked = _pipes.RemoveValue(context);
        context->refCount = 0;
    }
    context->Finish(PipeState::Failed, status);
    if (linked) {
        context->Release(); // the list's hold
    }
    context->Release(); // the opener's
}

ConduixStatus ConduixDeviceManager::OpenPipe(uint32_t descriptorId, void** pipe) {
    *pipe = nullptr;
    ConduixDeviceDescriptor descriptor;
    if (FindDescriptor(descriptorId, &descriptor) != kConduixOk) {
        return kConduixUnsupported;
    }
    ConduixPipeContext* context = nullptr;
    bool shared = false;
    {
        std::lock_guard<KxLock> guard(_lock);
        for (auto* node = _pipes.Head(); node; node = node->next) {
            if (node->value->descriptor.info.id == descriptorId) {
                context = node->value;
                break;
            }
        }
        if (context) {
            ++context->refCount;
            context->Hold();
            shared = true;
        } else {
            KxString backendName;
            if (FindBackendForProductId(descriptor.info.productId, backendName) != kConduixOk) {
                return kConduixNoObject;
            }
            context = new (std::nothrow) ConduixPipeContext(descriptor, backendName);
            if (!context) {
                return kConduixNoObject;
            }
            if (!_pipes.TryAppend(context)) {
                context->Release();
                return kConduixNoObject;
            }
            context->Hold(); // the opener's; the first is the list's
        }
    }

    if (shared) {
        // A second open during the first's load gets the first's outcome.
        const ConduixStatus status = context->WaitForOpen();
        if (status == kConduixOk) {
            *pipe = context;
        }
        context->Release();
        return status == kConduixOk ? kConduixSharedPipe : status;
    }

    ConduixDeviceProxy* proxy = UsesBackends() ? CreateProxy(*context) : nullptr;
    if (UsesBackends() && !proxy) {
        AbandonPipe(context, kConduixNoObject);
        return kConduixNoObject;
    }
    if (proxy) {
        context->proxy = proxy;
        const ConduixStatus status = proxy->Open();
        if (status < 0) {
            AbandonPipe(context, status);
            return status;
        }
        context->backendOpen = true;
        uint32_t appId = 0;
        if (proxy->GetAppId(&appId) == kConduixOk) {
            context->appId = appId;
        }
        if (context->appId == 0) {
            KxTrace(KxTraceLevel::Warning, "device %u: no application id, callbacks not enabled",
                    descriptorId);
        } else {
            const ConduixStatus enabled = proxy->EnableCallbacks(context->appId);
            if (enabled < 0) {
                AbandonPipe(context, enabled); // the last holder cleans the backend up
                return enabled;
            }
        }
    }
    context->Finish(PipeState::Open, kConduixOk);
    *pipe = context;
    context->Release();
    return kConduixOk;
}

ConduixStatus ConduixDeviceManager::ClosePipe(void* pipe) {
    ConduixPipeContext* last = nullptr;
    {
        std::lock_guard<KxLock> guard(_lock);
        auto* node = _pipes.Head();
        while (node && node->value != pipe) {
            node = node->next;
        }
        if (!node) {
            return kConduixUnsupported;
        }
        ConduixPipeContext* context = node->value;
        if (context->refCount == 0) {
            return kConduixOk;
        }
        if (--context->refCount == 0) {
            _pipes.Remove(node);
            last = context;
        }
    }
    return last ? last->Release() : kConduixOk;
}

template <class F> ConduixStatus ConduixDeviceManager::Forward(void* pipe, F&& operation) {
    ConduixPipeContext* context = HoldPipe(pipe);
    if (!context) {
        return kConduixUnsupported;
    }
    ConduixStatus status = kConduixFailed;
    if (context->State() == PipeState::Open && context->proxy) {
        status = operation(*context->proxy);
    }
    context->Release();
    return status;
}

ConduixStatus ConduixDeviceManager::GetApplicationId(void* pipe, uint32_t* appId) {
    ConduixPipeContext* context = HoldPipe(pipe);
    if (!context) {
        return kConduixUnsupported;
    }
    *appId = context->appId;
    context->Release();
    return kConduixOk;
}

ConduixStatus ConduixDeviceManager::GetDevCapsSize(void* pipe, uint32_t* size) {
    return Forward(pipe, [&](ConduixDeviceProxy& proxy) { return proxy.GetDevCapsSize(size); });
}

ConduixStatus ConduixDeviceManager::GetDevCaps(void* pipe, void* buffer, uint32_t size) {
    return Forward(pipe, [&](ConduixDeviceProxy& proxy) { return proxy.GetDevCaps(buffer, size); });
}

ConduixStatus ConduixDeviceManager::Message(void* pipe, const void* request, void* reply,
                                            uint32_t replySize, uint32_t* bytesReturned) {
    return Forward(pipe, [&](ConduixDeviceProxy& proxy) {
        return proxy.Message(request, reply, replySize, bytesReturned);
    });
}

ConduixStatus ConduixDeviceManager::RegisterCallback(void* pipe, ConduixCallback function,
                                                     void* context, uint32_t id, uint32_t key) {
    if (id != IM_CALLBACK_CONNECT_RECONNECT) {
        return Forward(pipe, [&](ConduixDeviceProxy& proxy) {
            return proxy.RegisterCallback(function, context, id, key);
        });
    }
    std::lock_guard<KxLock> guard(_callbackLock);
    for (auto* node = _callbacks.Head(); node; node = node->next) {
        if (node->value->key == key && node->value->function) {
            if (!function) {
                RemoveCallback(node->value);
            }
            return kConduixOk;
        }
    }
    if (function && !KxListAppendNew(_callbacks, CallbackDescriptor{id, key, context, function})) {
        return kConduixNoObject;
    }
    return kConduixOk;
}

void ConduixDeviceManager::RemoveCallback(CallbackDescriptor* entry) {
    if (_notifyDepth > 0) {
        entry->function = nullptr; // swept when the notification ends
        return;
    }
    _callbacks.RemoveValue(entry);
    delete entry;
}

ConduixStatus ConduixDeviceManager::NotifyConnectCallbacks(uint32_t event,
                                                           const ConduixDeviceInfo* info) {
    ConnectMessage message{};
    message.header = {sizeof(ConnectMessage), IM_CALLBACK_CONNECT_RECONNECT, 0};
    message.event = event;
    message.info = *info;
    std::lock_guard<KxLock> guard(_callbackLock);
    ++_notifyDepth;
    // Nodes stay while the walk runs; entries appended by a callback are not
    // called this time.
    const uint32_t count = _callbacks.Count();
    auto* node = _callbacks.Head();
    for (uint32_t i = 0; i < count && node; ++i, node = node->next) {
        CallbackDescriptor* entry = node->value;
        if (entry->function && entry->type == IM_CALLBACK_CONNECT_RECONNECT) {
            entry->function(entry->context, &message);
        }
    }
    if (--_notifyDepth == 0) {
        for (auto* n = _callbacks.Head(); n;) {
            auto* next = n->next;
            if (!n->value->function) {
                delete n->value;
                _callbacks.Remove(n);
            }
            n = next;
        }
    }
    return kConduixOk;
}

ConduixStatus ConduixDeviceManager::DeviceArrived(const char16_t*) {
    return kConduixOk;
}

ConduixStatus ConduixDeviceManager::FunctionInterfaceArrived(const char16_t*) {
    return kConduixOk;
}

ConduixStatus ConduixDeviceManager::DeviceRemoved(const char16_t* path) {
    if (!path) {
        return kConduixOk;
    }
    ConduixDeviceInfo info{};
    ConduixPipeContext* context = nullptr;
    {
        std::lock_guard<KxLock> guard(_lock);
        ConduixDeviceDescriptor* listed = _devices->FindByUsbPath(path);
        if (!listed) {
            return kConduixOk;
        }
        info = listed->info;
        _devices->Unlink(listed);
        for (auto* node = _pipes.Head(); node; node = node->next) {
            if (node->value->descriptor.info.id == info.id) {
                context = node->value; // the list's hold is now ours
                _pipes.Remove(node);
                break;
            }
        }
    }
    KxTrace(KxTraceLevel::Info, "device %u removed", info.id);
    NotifyConnectCallbacks(static_cast<uint32_t>(ConnectEvent::Removed), &info);
    if (!context) {
        return kConduixOk;
    }
    // Calls under way on the pipe end first (a backend callback may be in
    // one); then the backend hears of the removal and is cleaned up.
    return context->ReleaseAfterSurpriseRemoval();
}

ConduixStatus ConduixDeviceManager_Win::EnumCreateDeviceDescriptors(const char16_t* path,
                                                                    uint32_t* addedId) {
    std::lock_guard<KxLock> guard(_lock);
    ConduixDeviceDescriptor* added = nullptr;
    const size_t before = _devices->Descriptors().size();
    _devices->Enumerate(path, addedId ? &added : nullptr);
    if (addedId) {
        *addedId = added ? added->info.id : kNoDescriptorId;
    }
    if (_devices->Descriptors().size() != before) {
        KxTrace(KxTraceLevel::Info, "%u devices listed",
                static_cast<uint32_t>(_devices->Descriptors().size()));
    }
    return kConduixOk;
}

ConduixStatus ConduixDeviceManager_Win::PruneDescriptorList() {
    std::lock_guard<KxLock> guard(_lock);
    const DeviceList::PruneResult result = _devices->Prune();
    for (uint32_t id : result.hidFallbacks) {
        KxTrace(KxTraceLevel::Warning, "device %u: no driver interface, its HID interface is used",
                id);
    }
    for (uint32_t id : result.dropped) {
        KxTrace(KxTraceLevel::Info, "device %u dropped: no driver or HID interface; %u listed", id,
                static_cast<uint32_t>(_devices->Descriptors().size()));
    }
    return kConduixOk;
}

ConduixStatus ConduixDeviceManager_Win::DeviceArrived(const char16_t* path) {
    if (!path) {
        return kConduixOk;
    }
    uint32_t addedId = kNoDescriptorId;
    ConduixDeviceDescriptor descriptor;
    {
        // One hold of the lock: nobody sees a new device before pruning judged it.
        std::lock_guard<KxLock> guard(_lock);
        ConduixStatus status = EnumCreateDeviceDescriptors(path, &addedId);
        if (status < 0) {
            return status;
        }
        status = PruneDescriptorList();
        if (addedId == kNoDescriptorId) {
            return status;
        }
        if (FindDescriptor(addedId, &descriptor) != kConduixOk) {
            return kConduixOk; // dropped: its driver interface is not there yet
        }
    }
    KxTrace(KxTraceLevel::Info, "device %u arrived", addedId);
    return NotifyConnectCallbacks(static_cast<uint32_t>(ConnectEvent::Arrived), &descriptor.info);
}

ConduixStatus ConduixDeviceManager_Win::FunctionInterfaceArrived(const char16_t* path) {
    if (!path) {
        return kConduixOk;
    }
    std::vector<ConduixDeviceInfo> arrived;
    {
        std::lock_guard<KxLock> guard(_lock); // as in DeviceArrived
        const uint32_t firstNew = _devices->NextId();
        EnumCreateDeviceDescriptors(nullptr, nullptr);
        PruneDescriptorList();
        for (const auto& descriptor : _devices->Descriptors()) {
            if (descriptor->info.id >= firstNew) {
                arrived.push_back(descriptor->info);
            }
        }
    }
    for (const ConduixDeviceInfo& info : arrived) {
        KxTrace(KxTraceLevel::Info, "device %u arrived with its driver interface", info.id);
        NotifyConnectCallbacks(static_cast<uint32_t>(ConnectEvent::Arrived), &info);
    }
    return kConduixOk;
}

ConduixDeviceManager_Win::~ConduixDeviceManager_Win() {
    StopMonitor();
}

ConduixStatus ConduixDeviceManager_Win::Start() {
    ConduixStatus status = FillDeviceConfigArray();
    if (status < 0) {
        return status;
    }
    {
        std::lock_guard<KxLock> guard(_lock);
        // A Start after a failed one lists the devices anew.
        _devices->Clear();
        status = EnumCreateDeviceDescriptors(nullptr, nullptr);
        if (status < 0) {
            return status;
        }
        status = PruneDescriptorList();
        if (status < 0) {
            return status;
        }
    }
    StopMonitor();
    if (!_ports.monitor->Start(*this)) {
        KxTrace(KxTraceLevel::Error, "the hot-plug monitor's thread could not be started");
        return kConduixFailed;
    }
    _monitorRunning = true;
    return status;
}

void ConduixDeviceManager_Win::StopMonitor() {
    if (_monitorRunning) {
        _ports.monitor->Stop();
        _monitorRunning = false;
    }
}

ConduixStatus ConduixDeviceManager_Win::Cleanup() {
    StopMonitor();
    return ConduixDeviceManager::Cleanup();
}

ConduixStatus ConduixDeviceManager_Win::QueryVersion(PackedVersion* version) {
    *version = _ports.version->Query();
    return kConduixOk;
}

ConduixDeviceProxy* ConduixDeviceManager_Win::CreateProxy(ConduixPipeContext& context) {
    return new (std::nothrow)
        ConduixDeviceProxy_Win(*_ports.loader, &context.descriptor, &context.backendName);
}
