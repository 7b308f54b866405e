// The twelve exports: check the arguments, find the manager, forward.
#include "conduix/ConduixExports.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include <kx/KxCapabilities.h>
#include <kx/KxProtocolNames.h>

#include "kxutil/KxLock.h"
#include "kxutil/KxTrace.h"

#include "ConduixDeviceManager.h"

namespace {

// The library lock: guards the manager pointer, the user count and whether
// the manager has started. Made once, never destroyed.
KxLock& LibraryLock() {
    static KxLock* lock = new KxLock();
    return *lock;
}

// The manager pointer; read and referenced together under g_managerMutex, so
// that a running export keeps the manager a concurrent last cleanup lets go.
std::mutex g_managerMutex;
ConduixDeviceManager* g_manager = nullptr;
int32_t g_users = 0;        // guarded by the library lock
bool g_started = false;     // guarded by the library lock
std::atomic<PackedVersion> g_version{0};

inline constexpr uint32_t kHighestCallbackId = 511;

void SetManager(ConduixDeviceManager* manager) {
    std::lock_guard<std::mutex> guard(g_managerMutex);
    g_manager = manager;
}

// The manager check: the manager with a reference for one export, or none.
class Manager {
  public:
    Manager() {
        std::lock_guard<std::mutex> guard(g_managerMutex);
        _manager = g_manager;
        if (_manager) {
            _manager->AddRef();
        }
    }
    ~Manager() {
        if (_manager) {
            _manager->Release();
        }
    }
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;
    explicit operator bool() const { return _manager != nullptr; }
    ConduixDeviceManager* operator->() const { return _manager; }

  private:
    ConduixDeviceManager* _manager;
};

ConduixStatus Traced(const char* name, ConduixStatus status) {
    KxTrace(KxTraceLevel::Verbose, "%s: %d", name, status);
    return status;
}

} // namespace

extern "C" {

ConduixStatus KX_CONDUIX_CALL ConduixInit() {
    KxTrace(KxTraceLevel::Verbose, "ConduixInit");
    std::lock_guard<KxLock> guard(LibraryLock());
    ConduixDeviceManager* manager = nullptr;
    {
        std::lock_guard<std::mutex> pointer(g_managerMutex);
        manager = g_manager;
    }
    if (!manager) {
        manager = new (std::nothrow) ConduixDeviceManager_Win(GetConduixPorts());
        if (!manager) {
            return Traced(__func__, kConduixNoObject);
        }
        SetManager(manager);
        g_started = false;
    }
    ++g_users;
    if (g_started) {
        return Traced(__func__, kConduixAlreadyInitialised);
    }
    // The first Init, or the first after a failed Start: start (again).
    const ConduixStatus status = manager->Start();
    if (status >= 0) {
        g_started = true;
        PackedVersion version = 0;
        if (manager->QueryVersion(&version) == kConduixOk) {
            g_version.store(version);
        }
    }
    return Traced(__func__, status);
}

ConduixStatus KX_CONDUIX_CALL ConduixCleanup() {
    ConduixDeviceManager* released = nullptr;
    {
        std::lock_guard<KxLock> guard(LibraryLock());
        ConduixDeviceManager* manager = nullptr;
        {
            std::lock_guard<std::mutex> pointer(g_managerMutex);
            manager = g_manager;
        }
        if (!manager || g_users <= 0) {
            return Traced(__func__, kConduixFailed);
        }
        if (--g_users == 0) {
            SetManager(nullptr);
            g_started = false;
            released = manager;
        }
    }
    // Outside the library lock: a backend's callback may call in meanwhile.
    if (released) {
        released->Cleanup();
        released->Release();
    }
    return Traced(__func__, kConduixOk);
}

ConduixStatus KX_CONDUIX_CALL ConduixGetVersion(uint32_t* version) {
    if (!version) {
        return kConduixInvalidArgument;
    }
    *version = g_version.load();
    return kConduixOk;
}

ConduixStatus KX_CONDUIX_CALL ConduixGetDescriptorCount(uint32_t* count, uint32_t* recordSize) {
    if (!count || !recordSize) {
        return kConduixInvalidArgument;
    }
    *count = 0;
    *recordSize = 0;
    Manager manager;
    return Traced(__func__, manager ? manager->GetDescriptorCount(count, recordSize) : kConduixFailed);
}

ConduixStatus KX_CONDUIX_CALL ConduixGetDescriptors(void* buffer, uint32_t bufferBytes) {
    if (!buffer || bufferBytes == 0) {
        return kConduixInvalidArgument;
    }
    Manager manager;
    return Traced(__func__, manager ? manager->GetDescriptors(buffer, bufferBytes) : kConduixFailed);
}

ConduixStatus KX_CONDUIX_CALL ConduixOpenPipe(uint32_t descriptorId, void** pipe) {
    if (!pipe) {
        return kConduixInvalidArgument;
    }
    *pipe = nullptr;
    Manager manager;
    return Traced(__func__, manager ? manager->OpenPipe(descriptorId, pipe) : kConduixFailed);
}

ConduixStatus KX_CONDUIX_CALL ConduixClosePipe(void* pipe) {
    if (!pipe) {
        return kConduixInvalidArgument;
    }
    Manager manager;
    return Traced(__func__, manager ? manager->ClosePipe(pipe) : kConduixFailed);
}

ConduixStatus KX_CONDUIX_CALL ConduixGetApplicationId(void* pipe, uint32_t* appId) {
    if (!pipe || !appId) {
        return kConduixInvalidArgument;
    }
    Manager manager;
    return manager ? manager->GetApplicationId(pipe, appId) : kConduixFailed;
}

ConduixStatus KX_CONDUIX_CALL ConduixMessage(void* pipe, const void* request, void* reply,
                                             uint32_t replySize, uint32_t* bytesReturned) {
    if (!pipe || !request) {
        return kConduixInvalidArgument;
    }
    if (bytesReturned) {
        *bytesReturned = 0;
    }
    uint32_t id = 0;
    std::memcpy(&id, static_cast<const uint8_t*>(request) + 4, sizeof(id));
    KxTrace(KxTraceLevel::Verbose, "ConduixMessage %s", UserModeMessageName(id));
    Manager manager;
    return Traced(__func__, manager ? manager->Message(pipe, request, reply, replySize, bytesReturned)
                                    : kConduixFailed);
}

ConduixStatus KX_CONDUIX_CALL ConduixRegisterCallback(void* pipe, ConduixCallback function,
                                                      void* context, uint32_t id, uint32_t key) {
    if (!pipe || id > kHighestCallbackId) {
        return kConduixInvalidArgument;
    }
    KxTrace(KxTraceLevel::Verbose, "ConduixRegisterCallback %s", UserModeMessageName(id));
    Manager manager;
    return Traced(__func__, manager ? manager->RegisterCallback(pipe, function, context, id, key)
                                    : kConduixFailed);
}

ConduixStatus KX_CONDUIX_CALL ConduixGetDevCapsSize(void* pipe, uint32_t* size) {
    if (!pipe || !size) {
        return kConduixInvalidArgument;
    }
    Manager manager;
    return Traced(__func__, manager ? manager->GetDevCapsSize(pipe, size) : kConduixFailed);
}

ConduixStatus KX_CONDUIX_CALL ConduixGetDevCaps(void* pipe, void* buffer, uint32_t size) {
    if (!pipe || !buffer || size < sizeof(CapabilitiesRecord)) {
        return kConduixInvalidArgument;
    }
    Manager manager;
    return Traced(__func__, manager ? manager->GetDevCaps(pipe, buffer, size) : kConduixFailed);
}

} // extern "C"

const ConduixApi& ConduixStaticApi() {
#define KX_CONDUIX_ENTRY(member, name, params) &name,
    static const ConduixApi api = {KX_CONDUIX_API_LIST(KX_CONDUIX_ENTRY)};
#undef KX_CONDUIX_ENTRY
    return api;
}
