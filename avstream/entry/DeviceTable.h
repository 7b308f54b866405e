// The driver-wide table of devices: which functional device object has which lower device,
// for the routing of application requests. Written by the PnP handlers (serialised by the
// system), read without a lock by the routing hook at up to DISPATCH_LEVEL: each field is
// one aligned store, the FDO published last and cleared first.
#pragma once

#include "kplat/Wdm.h"

inline constexpr ULONG kDeviceTableSize = 10;

struct KxDeviceSlot {
    PDEVICE_OBJECT fdo;   // null: the slot is free
    PDEVICE_OBJECT lower; // the device driver's device object
    LONG removed;         // 1 after surprise removal: only cleanup and close go down
};

void KxDeviceTableReset();
// Takes the first free slot for fdo; false when all are taken.
bool KxDeviceTableReserve(PDEVICE_OBJECT fdo);
void KxDeviceTableSetLower(PDEVICE_OBJECT fdo, PDEVICE_OBJECT lower);
void KxDeviceTableMarkRemoved(PDEVICE_OBJECT fdo);
// Frees the slot of fdo; nothing when it has none.
void KxDeviceTableRelease(PDEVICE_OBJECT fdo);
// The slot's lower device and removal mark; false when fdo has no slot.
bool KxDeviceTableFind(PDEVICE_OBJECT fdo, PDEVICE_OBJECT* lower, bool* removed);
ULONG KxDeviceCount();
