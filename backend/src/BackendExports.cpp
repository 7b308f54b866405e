// The eleven exports: look the device object up, call its operation.
#include "backend/ConduixBackendExports.h"

#include <cstring>
#include <new>

#include "kxutil/KxException.h"
#include "kxutil/KxTrace.h"

#include "BackendNames.h"
#include "ConduixDeviceSingleton.h"
#include "ConduixUSBDevice_Win.h"

namespace {

// The library's version word: nothing sets it.
const uint32_t g_version = 0;

// Holds a device object for the length of one export.
class DeviceRef {
  public:
    // Takes over a reference the caller already owns, without an AddRef of its own; the destructor
    // gives it back. A null device is allowed and stands for "not found", so test the object
    // before using the arrow.
    explicit DeviceRef(ConduixDevice* device) : _device(device) {}
    ~DeviceRef() {
        if (_device) {
            _device->Release();
        }
    }
    // A copy would release the same reference twice. Find can still return by value, because a
    // returned temporary is built in place.
    DeviceRef(const DeviceRef&) = delete;
    DeviceRef& operator=(const DeviceRef&) = delete;
    ConduixDevice* operator->() const { return _device; }
    ConduixDevice* Get() const { return _device; }
    explicit operator bool() const { return _device != nullptr; }

  private:
    ConduixDevice* _device;
};

// Runs an operation, turning an exception into -2.
template <class F> ConduixStatus Guarded(const char* name, F&& operation) {
    KxTrace(KxTraceLevel::Verbose, "%s", name);
    ConduixStatus result = kConduixNoObject;
    try {
        // When the operation throws, its DeviceRef is destroyed during unwinding, before a handler
        // below runs, so the reference is dropped on that path too.
        result = operation();
    } catch (const eKxException&) {
        result = kConduixNoObject;
    } catch (const std::bad_alloc&) {
        result = kConduixNoObject;
    }
    KxTrace(KxTraceLevel::Verbose, "%s: %d", name, result);
    return result;
}

// Needs a non-null descriptor, of which only info.id is read. Nothing is created here: an unknown
// id gives an empty DeviceRef, which most callers answer with kConduixFailed.
DeviceRef Find(const ConduixDeviceDescriptor* descriptor) {
    return DeviceRef(ConduixDeviceSingleton::Instance().FindDevice(descriptor->info.id));
}

} // namespace

// Returns null instead of throwing when there is no memory for the object. A new device starts
// with a reference count of one.
ConduixDevice* CreateBackendDevice(uint32_t id) {
    return new (std::nothrow) ConduixUSBDevice_Win(BackendDeviceIo(), id);
}

extern "C" {

// The one export that can create a device; the others work on what an earlier Init left behind.
ConduixStatus KX_CONDUIX_CALL ConduixBackendInit(const ConduixDeviceDescriptor* descriptor) {
    return Guarded(__func__, [&] {
        if (!descriptor) {
            return kConduixInvalidArgument;
        }
        DeviceRef device(ConduixDeviceSingleton::Instance().FindOrCreateDevice(descriptor->info.id));
        if (!device) {
            return kConduixNoObject;
        }
        return device->Init(*descriptor);
    });
}

ConduixStatus KX_CONDUIX_CALL ConduixBackendEnableCallbacks(
    const ConduixDeviceDescriptor* descriptor, uint32_t appId) {
    return Guarded(__func__, [&] {
        if (!descriptor) {
            return kConduixInvalidArgument;
        }
        DeviceRef device = Find(descriptor);
        return device ? device->EnableCallbacks(appId) : kConduixFailed;
    });
}

ConduixStatus KX_CONDUIX_CALL ConduixBackendCleanup(const ConduixDeviceDescriptor* descriptor) {
    return Guarded(__func__, [&] {
        if (!descriptor) {
            return kConduixInvalidArgument;
        }
        DeviceRef device = Find(descriptor);
        if (!device) {
            // Cleaning up an id that has no device counts as success, so a repeated call does not
            // fail.
            return kConduixOk;
        }
        // The close comes first, while the device can still be found by its id. The local
        // reference keeps the object alive past its removal; it is deleted when the last holder
        // lets go, which may be a callback thread that outlived the close.
        device->Close();
        ConduixDeviceSingleton::Instance().RemoveDevice(device.Get());
        return kConduixOk;
    });
}

// Needs no device and no prior Init, and runs outside Guarded, so the call leaves no trace.
ConduixStatus KX_CONDUIX_CALL ConduixBackendGetVersion(uint32_t* version) {
    if (!version) {
        return kConduixInvalidArgument;
    }
    *version = g_version;
    return kConduixOk;
}

ConduixStatus KX_CONDUIX_CALL ConduixBackendGetDevCapsSize(
    const ConduixDeviceDescriptor* descriptor, uint32_t* size) {
    return Guarded(__func__, [&] {
        // Both pointers are checked before the size is zeroed; after that the caller reads 0 if
        // the device is missing.
        if (!descriptor || !size) {
            return kConduixInvalidArgument;
        }
        *size = 0;
        DeviceRef device = Find(descriptor);
        return device ? device->GetDevCapsSize(size) : kConduixFailed;
    });
}

ConduixStatus KX_CONDUIX_CALL ConduixBackendGetDevCaps(const ConduixDeviceDescriptor* descriptor,
                                                       void* buffer, uint32_t size) {
    return Guarded(__func__, [&] {
        if (!descriptor) {
            return kConduixInvalidArgument;
        }
        // The buffer and its size are not checked here; the device does that.
        // ConduixDevice::GetDevCaps rejects a null buffer or one smaller than the record.
        DeviceRef device = Find(descriptor);
        return device ? device->GetDevCaps(buffer, size) : kConduixFailed;
    });
}

ConduixStatus KX_CONDUIX_CALL ConduixBackendGetAppId(const ConduixDeviceDescriptor* descriptor,
                                                     uint32_t* appId) {
    return Guarded(__func__, [&] {
        if (!descriptor || !appId) {
            return kConduixInvalidArgument;
        }
        *appId = 0;
        DeviceRef device = Find(descriptor);
        return device ? device->GetAppId(appId) : kConduixFailed;
    });
}

ConduixStatus KX_CONDUIX_CALL ConduixBackendMessage(const ConduixDeviceDescriptor* descriptor,
                                                    const void* request, void* reply,
                                                    uint32_t replySize, uint32_t* bytesReturned) {
    return Guarded(__func__, [&] {
        // The count is optional, and it is cleared before any check so that a rejected request
        // also reports 0 bytes.
        if (bytesReturned) {
            *bytesReturned = 0;
        }
        if (!descriptor || !request) {
            return kConduixInvalidArgument;
        }
        MessageHeader header;
        // The request may have any alignment, so the header is copied out. No request length is
        // passed in: the caller must provide at least a whole header.
        std::memcpy(&header, request, sizeof(header));
        // The size field counts the header itself, so 12 is accepted and 11 is refused.
        if (header.size < sizeof(MessageHeader)) {
            return kConduixInvalidArgument;
        }
        KxTrace(KxTraceLevel::Verbose, "message %s", BackendMessageName(header.id));
        DeviceRef device = Find(descriptor);
        return device ? device->Message(request, reply, replySize, bytesReturned) : kConduixFailed;
    });
}

ConduixStatus KX_CONDUIX_CALL ConduixBackendRegisterCallback(
    const ConduixDeviceDescriptor* descriptor, ConduixCallback function, void* context,
    uint32_t type, uint32_t key) {
    return Guarded(__func__, [&] {
        if (!descriptor) {
            return kConduixInvalidArgument;
        }
        KxTrace(KxTraceLevel::Verbose, "callback %s", BackendMessageName(type));
        DeviceRef device = Find(descriptor);
        // A null function is passed on rather than refused, because
        // ConduixDevice::RegisterCallback takes it as a request to remove the registration.
        return device ? device->RegisterCallback(function, context, type, key) : kConduixFailed;
    });
}

ConduixStatus KX_CONDUIX_CALL ConduixBackendSurpriseRemoval(
    const ConduixDeviceDescriptor* descriptor) {
    return Guarded(__func__, [&] {
        if (!descriptor) {
            return kConduixInvalidArgument;
        }
        // The device stays in the list after this call; among the exports only
        // ConduixBackendCleanup removes it.
        DeviceRef device = Find(descriptor);
        return device ? device->SurpriseRemoval() : kConduixFailed;
    });
}

ConduixStatus KX_CONDUIX_CALL ConduixBackendDeviceControl(
    const ConduixDeviceDescriptor* descriptor, uint32_t code, const void* in, uint32_t inSize,
    void* out, uint32_t outSize, uint32_t* bytesReturned) {
    return Guarded(__func__, [&] {
        // Unlike in ConduixBackendMessage the count is required here. It is checked first so that
        // it can be zeroed before the descriptor is looked at.
        if (!bytesReturned) {
            return kConduixInvalidArgument;
        }
        *bytesReturned = 0;
        if (!descriptor) {
            return kConduixInvalidArgument;
        }
        DeviceRef device = Find(descriptor);
        return device ? device->DeviceControl(code, in, inSize, out, outSize, bytesReturned)
                      : kConduixFailed;
    });
}

} // extern "C"

const ConduixBackendApi& ConduixBackendStaticApi() {
#define KX_BACKEND_ENTRY(member, name, params) &name,
    // The macro turns each list item into the address of its export, so the entries follow the
    // list's order, which has to match the members of ConduixBackendApi.
    static const ConduixBackendApi api = {KX_CONDUIX_BACKEND_API_LIST(KX_BACKEND_ENTRY)};
#undef KX_BACKEND_ENTRY
    return api;
}
