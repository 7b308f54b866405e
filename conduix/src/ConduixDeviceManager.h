// The one object of the device-access library that holds a process's state:
// the configuration, the listed devices, the open pipes and the connect
// callbacks.
//
// Locking: _lock (re-entrant) guards _devices, _pipes and the reading of
// _deviceConfigArray; _callbackLock (re-entrant) guards _callbacks and is
// held while connect callbacks run. Order: _callbackLock before _lock (a
// callback may call the exports); nothing takes _callbackLock under _lock.
// No backend or callback is called under _lock: contexts leave the list
// under it and are let go of after.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <kx/KxConduixApi.h>

#include "conduix/ConduixPorts.h"
#include "conduix/DeviceEnumeration.h"
#include "kxutil/KxList.h"
#include "kxutil/KxLock.h"
#include "kxutil/KxVariant.h"

#include "ConduixPipeContext.h"

// No descriptor has this id: ids count up from 0.
inline constexpr uint32_t kNoDescriptorId = 0xFFFFFFFF;

class ConduixDeviceManager : public IDeviceEvents {
  public:
    explicit ConduixDeviceManager(ConduixPorts& ports);
    ConduixDeviceManager(const ConduixDeviceManager&) = delete;
    ConduixDeviceManager& operator=(const ConduixDeviceManager&) = delete;
    ~ConduixDeviceManager() override;

    // The library holds one reference, each export one while it runs: the
    // last to let go deletes the manager.
    void AddRef() { _references.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        if (_references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }

    virtual ConduixStatus Start();
    virtual ConduixStatus QueryVersion(PackedVersion* version);
    virtual ConduixStatus Cleanup();
    ConduixStatus GetDescriptorCount(uint32_t* count, uint32_t* recordSize);
    ConduixStatus GetDescriptors(void* buffer, uint32_t bufferBytes);
    virtual ConduixStatus OpenPipe(uint32_t descriptorId, void** pipe);
    ConduixStatus ClosePipe(void* pipe);
    ConduixStatus GetApplicationId(void* pipe, uint32_t* appId);
    ConduixStatus GetDevCapsSize(void* pipe, uint32_t* size);
    ConduixStatus GetDevCaps(void* pipe, void* buffer, uint32_t size);
    ConduixStatus Message(void* pipe, const void* request, void* reply, uint32_t replySize,
                          uint32_t* bytesReturned);
    ConduixStatus RegisterCallback(void* pipe, ConduixCallback function, void* context,
                                   uint32_t id, uint32_t key);

    ConduixStatus FillDeviceConfigArray();
    ConduixStatus FindBackendForProductId(uint32_t productId, KxString& backendName);
    // Copies the listed descriptor of id; -103 when none is listed.
    ConduixStatus FindDescriptor(uint32_t id, ConduixDeviceDescriptor* descriptor);

    // Hot-plug reports (from the monitor's thread). The platform-neutral
    // manager lists nothing on arrival.
    ConduixStatus DeviceArrived(const char16_t* path) override;
    ConduixStatus DeviceRemoved(const char16_t* path) override;
    ConduixStatus FunctionInterfaceArrived(const char16_t* path) override;
    // Calls every connect callback registered when it starts with a
    // ConnectMessage of event and info.
    ConduixStatus NotifyConnectCallbacks(uint32_t event, const ConduixDeviceInfo* info);

    uint32_t PipeCount();

  protected:
    // A context found in the list, held for the caller; null when pipe is not
    // a listed one.
    ConduixPipeContext* HoldPipe(void* pipe);
    // Runs operation on a held, open pipe's proxy: -103 unknown, -1 no proxy.
    template <class F> ConduixStatus Forward(void* pipe, F&& operation);
    // Makes the backend proxy of a new context (null: no memory).
    virtual ConduixDeviceProxy* CreateProxy(ConduixPipeContext& context);
    // False for the platform-neutral manager, whose pipes have no backend.
    virtual bool UsesBackends() const { return false; }
    // Unlinks a context that failed to open and lets go of it.
    void AbandonPipe(ConduixPipeContext* context, ConduixStatus status);
    // Whether a product has a configuration entry (enumeration's filter).
    bool IsConfigured(uint16_t productId);
    // Takes entry out of _callbacks, or marks it for a later sweep while a
    // notification walks the list. The caller holds _callbackLock.
    void RemoveCallback(CallbackDescriptor* entry);

    ConduixPorts& _ports;
    std::atomic<uint32_t> _references{1};
    KxLock _lock;
    KxVariant _deviceConfigArray;
    std::unique_ptr<DeviceList> _devices; // the listed devices, in listing order
    KxList<ConduixPipeContext*> _pipes; // each holds its context
    KxLock _callbackLock;
    KxList<CallbackDescriptor*> _callbacks; // connect callbacks (id 6); a null function: removed
    uint32_t _notifyDepth = 0;              // notifications under way; guarded by _callbackLock
};

// The Windows manager: devices from the device tree, kept up to date by the
// hot-plug monitor; backends through the loader; the version from the
// library's file.
class ConduixDeviceManager_Win : public ConduixDeviceManager {
  public:
    using ConduixDeviceManager::ConduixDeviceManager;
    ~ConduixDeviceManager_Win() override;

    ConduixStatus Start() override;
    ConduixStatus QueryVersion(PackedVersion* version) override;
    // Stops the monitor, then the base Cleanup.
    ConduixStatus Cleanup() override;
    ConduixStatus DeviceArrived(const char16_t* path) override;
    ConduixStatus FunctionInterfaceArrived(const char16_t* path) override;

    // Lists the accepted devices not listed yet; with a path, only that USB
    // interface, whose new descriptor's id goes to addedId (kNoDescriptorId
    // when none was added). 0.
    ConduixStatus EnumCreateDeviceDescriptors(const char16_t* path, uint32_t* addedId);
    // Drops every descriptor for which no driver or HID interface is found. 0.
    ConduixStatus PruneDescriptorList();

  protected:
    ConduixDeviceProxy* CreateProxy(ConduixPipeContext& context) override;
    bool UsesBackends() const override { return true; }

  private:
    void StopMonitor();

    bool _monitorRunning = false; // Start and Cleanup run under the library lock
};
