// One open device's backend: the entry points of its loaded library and the
// descriptor passed to them.
#pragma once

#include <kx/KxConduixApi.h>

#include "conduix/ConduixPorts.h"
#include "kxutil/KxString.h"

class ConduixDeviceProxy {
  public:
    ConduixDeviceProxy(const ConduixDeviceDescriptor* record, const KxString* backendName);
    ConduixDeviceProxy(const ConduixDeviceProxy&) = delete;
    ConduixDeviceProxy& operator=(const ConduixDeviceProxy&) = delete;
    virtual ~ConduixDeviceProxy() = default;

    virtual ConduixStatus Open();
    // Forwarding operations: -1 while unbound.
    ConduixStatus Cleanup();
    ConduixStatus EnableCallbacks(uint32_t appId);
    ConduixStatus GetDevCapsSize(uint32_t* size);
    ConduixStatus GetDevCaps(void* buffer, uint32_t size);
    ConduixStatus GetAppId(uint32_t* appId);
    ConduixStatus Message(const void* request, void* reply, uint32_t replySize,
                          uint32_t* bytesReturned);
    ConduixStatus RegisterCallback(ConduixCallback function, void* context, uint32_t id,
                                   uint32_t key);
    ConduixStatus SurpriseRemoval();

    bool IsBound() const { return _api.Init != nullptr; }

  protected:
    const ConduixDeviceDescriptor* _record;
    const KxString* _backendName;
    ConduixBackendApi _api{}; // DeviceControl stays unbound
};

// Finds the backend library through the loader, binds it and initialises the
// device; releases the library when destroyed.
class ConduixDeviceProxy_Win : public ConduixDeviceProxy {
  public:
    ConduixDeviceProxy_Win(IModuleLoader& loader, const ConduixDeviceDescriptor* record,
                           const KxString* backendName);
    ~ConduixDeviceProxy_Win() override;

    // -103: a bad backend name or no library; -2: an export missing; else
    // Init's status. An Init that fails is followed by the backend's Cleanup.
    ConduixStatus Open() override;

  private:
    IModuleLoader& _loader;
    void* _module = nullptr;
};
