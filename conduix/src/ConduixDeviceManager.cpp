#include "ConduixDeviceManager.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "kxutil/KxException.h"
#include "kxutil/KxJson.h"
#include "kxutil/KxTrace.h"

namespace {

// Copies text into a field of capacity characters, cut so that the element
// at keep stays zero.
void CopyText(char16_t* field, uint32_t keep, const std::u16string& text) {
    const size_t n = text.size() < keep ? text.size() : keep;
    std::memcpy(field, text.data(), n * sizeof(char16_t));
    field[n] = 0;
}

} // namespace

ConduixDeviceManager::ConduixDeviceManager(ConduixPorts& ports) : _ports(ports) {}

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

ConduixStatus ConduixDeviceManager::AddDescriptor(const PresentDevice& device) {
    if (device.vendorId != kConduixVendorA && device.vendorId != kConduixVendorB) {
        return kConduixUnsupported;
    }
    KxString backend;
    if (FindBackendForProductId(device.productId, backend) != kConduixOk) {
        return kConduixUnsupported;
    }
    auto* descriptor = new (std::nothrow) ConduixDeviceDescriptor{};
    if (!descriptor) {
        return kConduixNoObject;
    }
    CopyText(descriptor->functionInterfacePath, kConduixPathMaxChars, device.functionInterfacePath);
    ConduixDeviceInfo& info = descriptor->info;
    info.size = sizeof(ConduixDeviceInfo);
    info.vendorId = device.vendorId;
    info.productId = device.productId;
    info.devInst = device.devInst;
    descriptor->devInst = device.devInst;
    CopyText(info.productName, kConduixInfoTextMaxChars, device.productName);
    CopyText(info.usbInterfacePath, kConduixInfoTextMaxChars, device.usbInterfacePath);
    std::lock_guard<KxLock> guard(_lock);
    info.id = _nextDescriptorId;
    if (!_descriptors.TryAppend(descriptor)) {
        delete descriptor;
        return kConduixNoObject;
    }
    ++_nextDescriptorId;
    return kConduixOk;
}

ConduixStatus ConduixDeviceManager::Cleanup() {
    std::vector<ConduixPipeContext*> contexts;
    {
        std::lock_guard<KxLock> guard(_lock);
        while (auto* node = _pipes.Head()) {
            contexts.push_back(node->value);
            _pipes.Remove(node);
        }
        while (auto* node = _descriptors.Head()) {
            delete node->value;
            _descriptors.Remove(node);
        }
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
    *count = _descriptors.Count();
    *recordSize = sizeof(ConduixDeviceInfo);
    return kConduixOk;
}

ConduixStatus ConduixDeviceManager::GetDescriptors(void* buffer, uint32_t bufferBytes) {
    std::lock_guard<KxLock> guard(_lock);
    const uint64_t need = uint64_t{_descriptors.Count()} * sizeof(ConduixDeviceInfo);
    if (bufferBytes < need) {
        return kConduixInvalidArgument;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    for (auto* node = _descriptors.Head(); node; node = node->next) {
        std::memcpy(out, &node->value->info, sizeof(ConduixDeviceInfo));
        out += sizeof(ConduixDeviceInfo);
    }
    return _descriptors.IsEmpty() ? kConduixNoDevice : kConduixOk;
}

ConduixStatus ConduixDeviceManager::FindDescriptor(uint32_t id,
                                                   ConduixDeviceDescriptor* descriptor) {
    std::lock_guard<KxLock> guard(_lock);
    for (auto* node = _descriptors.Head(); node; node = node->next) {
        if (node->value->info.id == id) {
            *descriptor = *node->value;
            return kConduixOk;
        }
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
    std::lock_guard<KxLock> guard(_lock);
    for (auto* node = _callbacks.Head(); node; node = node->next) {
        if (node->value->key == key) {
            if (!function) {
                delete node->value;
                _callbacks.Remove(node);
            }
            return kConduixOk;
        }
    }
    if (function && !KxListAppendNew(_callbacks, CallbackDescriptor{id, key, context, function})) {
        return kConduixNoObject;
    }
    return kConduixOk;
}

ConduixStatus ConduixDeviceManager_Win::Start() {
    ConduixStatus status = FillDeviceConfigArray();
    if (status < 0) {
        return status;
    }
    {
        // A Start after a failed one lists the devices anew.
        std::lock_guard<KxLock> guard(_lock);
        while (auto* node = _descriptors.Head()) {
            delete node->value;
            _descriptors.Remove(node);
        }
    }
    for (const PresentDevice& device : _ports.devices->PresentDevices()) {
        status = AddDescriptor(device);
        if (status == kConduixNoObject) {
            return status;
        }
    }
    return kConduixOk;
}

ConduixStatus ConduixDeviceManager_Win::QueryVersion(PackedVersion* version) {
    *version = _ports.version->Query();
    return kConduixOk;
}

ConduixDeviceProxy* ConduixDeviceManager_Win::CreateProxy(ConduixPipeContext& context) {
    return new (std::nothrow)
        ConduixDeviceProxy_Win(*_ports.loader, &context.descriptor, &context.backendName);
}
