// The one object of the device-access library that holds a process's state:
// the configuration, the listed devices, the open pipes and the connect
// callbacks.
//
// Locking: _lock (re-entrant) guards _descriptors, _pipes, _callbacks and the
// reading of _deviceConfigArray. No backend is called while it is held:
// contexts leave the list under it and are let go of after.
#pragma once

#include <atomic>
#include <cstdint>

#include <kx/KxConduixApi.h>

#include "conduix/ConduixPorts.h"
#include "kxutil/KxList.h"
#include "kxutil/KxLock.h"
#include "kxutil/KxVariant.h"

#include "ConduixPipeContext.h"

inline constexpr uint32_t kConduixVendorA = 0x3A7C;
inline constexpr uint32_t kConduixVendorB = 0x3B2D;

class ConduixDeviceManager {
  public:
    explicit ConduixDeviceManager(ConduixPorts& ports);
    ConduixDeviceManager(const ConduixDeviceManager&) = delete;
    ConduixDeviceManager& operator=(const ConduixDeviceManager&) = delete;
    virtual ~ConduixDeviceManager();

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
    // Lists a present device whose vendor and product are served: a new id.
    ConduixStatus AddDescriptor(const PresentDevice& device);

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

    ConduixPorts& _ports;
    std::atomic<uint32_t> _references{1};
    KxLock _lock;
    uint32_t _nextDescriptorId = 0;
    KxVariant _deviceConfigArray;
    KxList<ConduixDeviceDescriptor*> _descriptors;
    KxList<ConduixPipeContext*> _pipes; // each holds its context
    KxList<CallbackDescriptor*> _callbacks; // connect callbacks (id 6)
};

// The Windows manager: devices from the device source, backends through the
// loader, the version from the library's file.
class ConduixDeviceManager_Win : public ConduixDeviceManager {
  public:
    using ConduixDeviceManager::ConduixDeviceManager;

    ConduixStatus Start() override;
    ConduixStatus QueryVersion(PackedVersion* version) override;

  protected:
    ConduixDeviceProxy* CreateProxy(ConduixPipeContext& context) override;
    bool UsesBackends() const override { return true; }
};
