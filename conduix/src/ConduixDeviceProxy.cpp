#include "ConduixDeviceProxy.h"

#include <cstring>

#include "kxutil/KxTrace.h"

#include "BackendFileName.h"

ConduixDeviceProxy::ConduixDeviceProxy(const ConduixDeviceDescriptor* record,
                                       const KxString* backendName)
    : _record(record), _backendName(backendName) {}

ConduixStatus ConduixDeviceProxy::Open() {
    return _api.Init ? _api.Init(_record) : kConduixFailed;
}

ConduixStatus ConduixDeviceProxy::Cleanup() {
    return _api.Cleanup ? _api.Cleanup(_record) : kConduixFailed;
}

ConduixStatus ConduixDeviceProxy::EnableCallbacks(uint32_t appId) {
    return _api.EnableCallbacks ? _api.EnableCallbacks(_record, appId) : kConduixFailed;
}

ConduixStatus ConduixDeviceProxy::GetDevCapsSize(uint32_t* size) {
    return _api.GetDevCapsSize ? _api.GetDevCapsSize(_record, size) : kConduixFailed;
}

ConduixStatus ConduixDeviceProxy::GetDevCaps(void* buffer, uint32_t size) {
    return _api.GetDevCaps ? _api.GetDevCaps(_record, buffer, size) : kConduixFailed;
}

ConduixStatus ConduixDeviceProxy::GetAppId(uint32_t* appId) {
    return _api.GetAppId ? _api.GetAppId(_record, appId) : kConduixFailed;
}

ConduixStatus ConduixDeviceProxy::Message(const void* request, void* reply, uint32_t replySize,
                                          uint32_t* bytesReturned) {
    return _api.Message ? _api.Message(_record, request, reply, replySize, bytesReturned)
                        : kConduixFailed;
}

ConduixStatus ConduixDeviceProxy::RegisterCallback(ConduixCallback function, void* context,
                                                   uint32_t id, uint32_t key) {
    return _api.RegisterCallback ? _api.RegisterCallback(_record, function, context, id, key)
                                 : kConduixFailed;
}

ConduixStatus ConduixDeviceProxy::SurpriseRemoval() {
    return _api.SurpriseRemoval ? _api.SurpriseRemoval(_record) : kConduixFailed;
}

ConduixDeviceProxy_Win::ConduixDeviceProxy_Win(IModuleLoader& loader,
                                               const ConduixDeviceDescriptor* record,
                                               const KxString* backendName)
    : ConduixDeviceProxy(record, backendName), _loader(loader) {}

ConduixDeviceProxy_Win::~ConduixDeviceProxy_Win() {
    if (_module) {
        _loader.Free(_module);
    }
}

ConduixStatus ConduixDeviceProxy_Win::Open() {
    if (!IsValidBackendName(*_backendName)) {
        KxTrace(KxTraceLevel::Error, "backend name \"%s\" is not a plain file name",
                _backendName->Text() ? _backendName->Text() : "");
        return kConduixUnsupported;
    }
    const KxString fileName = BackendFileName(*_backendName);
    uint32_t error = 0;
    _module = _loader.Load(fileName, &error);
    if (!_module) {
        KxTrace(KxTraceLevel::Error, "%s cannot be loaded (error %u)", fileName.Text(), error);
        return kConduixUnsupported;
    }
    // The ten entry points the library uses; DeviceControl is not bound.
    ConduixBackendApi bound{};
#define KX_BIND(member, name, params)                                                              \
    if (std::strcmp(#name, "ConduixBackendDeviceControl") != 0) {                               \
        void* symbol = _loader.Symbol(_module, #name);                                             \
        if (!symbol) {                                                                             \
            KxTrace(KxTraceLevel::Error, "%s lacks " #name, fileName.Text());                      \
            return kConduixNoObject;                                                               \
        }                                                                                          \
        bound.member = reinterpret_cast<decltype(bound.member)>(symbol);                           \
    }
    KX_CONDUIX_BACKEND_API_LIST(KX_BIND)
#undef KX_BIND
    _api = bound;
    const ConduixStatus status = _api.Init(_record);
    if (status < 0) {
        KxTrace(KxTraceLevel::Error, "%s: Init failed (%d)", fileName.Text(), status);
        // Init may have made the device object: let the backend drop it.
        _api.Cleanup(_record);
    }
    return status;
}
