/*
 * Keeps the device objects in one list and hands out counted references to them. Lookups, creation
 * and unlinking run under one global lock, and the list owns one reference of its own for each
 * entry. A lookup adds the caller's reference before the lock is let go, so a concurrent removal
 * cannot free the object in between.
 */
#include "ConduixDeviceSingleton.h"

#include <mutex>
#include <new>

#include "kxutil/KxException.h"
#include "kxutil/KxLock.h"

namespace {

// The global lock: made once, never destroyed, so that no unload path waits on
// or frees a lock another thread may hold.
KxLock& GlobalLock() {
    static KxLock* lock = new KxLock();
    return *lock;
}

} // namespace

ConduixDeviceSingleton& ConduixDeviceSingleton::Instance() {
    std::lock_guard<KxLock> guard(GlobalLock());
    static ConduixDeviceSingleton* instance = new ConduixDeviceSingleton();
    return *instance;
}

ConduixDevice* ConduixDeviceSingleton::FindLocked(uint32_t id) {
    for (auto* node = _devices.Head(); node; node = node->next) {
        if (node->value->Id() == id) {
            node->value->AddRef();
            return node->value;
        }
    }
    return nullptr;
}

ConduixDevice* ConduixDeviceSingleton::FindDevice(uint32_t id) {
    std::lock_guard<KxLock> guard(GlobalLock());
    return FindLocked(id);
}

ConduixDevice* ConduixDeviceSingleton::FindOrCreateDevice(uint32_t id) {
    std::lock_guard<KxLock> guard(GlobalLock());
    if (ConduixDevice* device = FindLocked(id)) {
        return device;
    }
    // Still under the lock of the failed lookup, so two threads asking for one id cannot both
    // create it.
    ConduixDevice* device = CreateBackendDevice(id);
    if (!device) {
        return nullptr;
    }
    if (!_devices.TryAppend(device)) {
        device->Release();
        return nullptr;
    }
    // The creation reference now belongs to the list; this one is the caller's.
    device->AddRef();
    return device;
}

bool ConduixDeviceSingleton::RemoveDevice(ConduixDevice* device) {
    {
        std::lock_guard<KxLock> guard(GlobalLock());
        if (!_devices.RemoveValue(device)) {
            return false;
        }
    }
    // Released outside the lock, because the last reference may run a destructor that closes the
    // device.
    device->Release();
    return true;
}

uint32_t ConduixDeviceSingleton::DeviceCount() {
    std::lock_guard<KxLock> guard(GlobalLock());
    return _devices.Count();
}
