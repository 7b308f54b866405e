#include "entry/DeviceTable.h"

namespace {

KxDeviceSlot g_slots[kDeviceTableSize];
LONG g_deviceCount = 0;

PDEVICE_OBJECT Load(PDEVICE_OBJECT* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }

KxDeviceSlot* SlotOf(PDEVICE_OBJECT fdo) {
    if (fdo == nullptr)
        return nullptr;
    for (KxDeviceSlot& slot : g_slots)
        if (Load(&slot.fdo) == fdo)
            return &slot;
    return nullptr;
}

} // namespace

void KxDeviceTableReset() {
    for (KxDeviceSlot& slot : g_slots) {
        __atomic_store_n(&slot.fdo, nullptr, __ATOMIC_RELEASE);
        __atomic_store_n(&slot.lower, nullptr, __ATOMIC_RELAXED);
        __atomic_store_n(&slot.removed, 0, __ATOMIC_RELAXED);
    }
    InterlockedExchange(&g_deviceCount, 0);
}

bool KxDeviceTableReserve(PDEVICE_OBJECT fdo) {
    for (KxDeviceSlot& slot : g_slots) {
        if (Load(&slot.fdo) != nullptr)
            continue;
        __atomic_store_n(&slot.lower, nullptr, __ATOMIC_RELAXED);
        __atomic_store_n(&slot.removed, 0, __ATOMIC_RELAXED);
        __atomic_store_n(&slot.fdo, fdo, __ATOMIC_RELEASE);
        InterlockedIncrement(&g_deviceCount);
        return true;
    }
    return false;
}

void KxDeviceTableSetLower(PDEVICE_OBJECT fdo, PDEVICE_OBJECT lower) {
    if (KxDeviceSlot* slot = SlotOf(fdo))
        __atomic_store_n(&slot->lower, lower, __ATOMIC_RELEASE);
}

void KxDeviceTableMarkRemoved(PDEVICE_OBJECT fdo) {
    if (KxDeviceSlot* slot = SlotOf(fdo))
        __atomic_store_n(&slot->removed, 1, __ATOMIC_RELEASE);
}

void KxDeviceTableRelease(PDEVICE_OBJECT fdo) {
    if (KxDeviceSlot* slot = SlotOf(fdo)) {
        __atomic_store_n(&slot->fdo, nullptr, __ATOMIC_RELEASE);
        InterlockedDecrement(&g_deviceCount);
    }
}

bool KxDeviceTableFind(PDEVICE_OBJECT fdo, PDEVICE_OBJECT* lower, bool* removed) {
    if (ReadAcquire(&g_deviceCount) == 0)
        return false;
    KxDeviceSlot* slot = SlotOf(fdo);
    if (slot == nullptr)
        return false;
    *lower = __atomic_load_n(&slot->lower, __ATOMIC_ACQUIRE);
    *removed = __atomic_load_n(&slot->removed, __ATOMIC_ACQUIRE) != 0;
    return true;
}

ULONG KxDeviceCount() { return static_cast<ULONG>(ReadAcquire(&g_deviceCount)); }
