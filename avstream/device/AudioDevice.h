// The per-device record and the device-level PnP and power handlers of kernel streaming.
// The handlers run at PASSIVE_LEVEL; the system serialises them.
#pragma once

#include <kx/KxAvStreamBuffer.h>

#include "descriptors/Descriptors.h"

// One per device: kept as the KSDEVICE's Context, freed through its object bag.
// Fields are written by the PnP handlers (serialised) and read by the filters and pins.
struct KxAvstreamAudioDevice {
    PKSDEVICE ksDevice;    // its NextDeviceObject is the device driver's device object
    KEVENT requestEvent;   // completion event of the device-level synchronous requests
    ULONG64 sharedBuffer;  // kernel address of the device driver's AvStreamBuffer, 0 until known
    ULONG sharedBufferSize;
    AvStreamBufferHeader* captureHeader; // null until written
    AvStreamBufferHeader* renderHeader;  // null until written
    ULONG productId;                     // 0 until known
    LONG present;                        // 1 from creation until surprise removal; interlocked
    // This device's patched copies of the audio filters' descriptors.
    KxAvstreamDescriptorSet descriptors;
};

NTSTATUS PnpAdd(PKSDEVICE device);
NTSTATUS PnpStart(PKSDEVICE device, PIRP irp, PCM_RESOURCE_LIST translated,
                  PCM_RESOURCE_LIST untranslated);
void PnpStop(PKSDEVICE device, PIRP irp);
void PnpSurpriseRemoval(PKSDEVICE device, PIRP irp);
void PnpRemove(PKSDEVICE device, PIRP irp);
NTSTATUS PnpQueryPower(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE deviceTo,
                       DEVICE_POWER_STATE deviceFrom, SYSTEM_POWER_STATE systemTo,
                       SYSTEM_POWER_STATE systemFrom, POWER_ACTION action);
void PnpSetPower(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from);

// Writes both buffer headers for the device's product id and keeps their addresses.
// Unknown id: STATUS_UNSUCCESSFUL; no buffer or no id: STATUS_INVALID_DEVICE_REQUEST;
// nothing is written in either case.
NTSTATUS InitSharedBufferHeaders(KxAvstreamAudioDevice* device);

// True when a buffer of this size holds both halves' layout for the product's channels.
bool KxSharedBufferSizeHolds(ULONG size, ULONG captureChannels, ULONG renderChannels);
