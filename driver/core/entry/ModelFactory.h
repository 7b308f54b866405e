// Turns a USB product id into a device object of its model class.
#pragma once

#include "kplat/Kmdf.h"

class UsbDeviceRoot;

using ModelConstructor = UsbDeviceRoot* (*)(WDFDEVICE device, USHORT productId);

// The device object for productId (from pool), or null for an id without a model class
// or without memory.
UsbDeviceRoot* CreateModelDevice(WDFDEVICE device, USHORT productId);

// Replaces the table of model classes (null restores it); for a harness that brings its own
// model.
void SetModelConstructor(ModelConstructor constructor);
