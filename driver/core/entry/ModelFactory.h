// Turns a USB product id into a device object of its model class.
#pragma once

#include "kplat/Kmdf.h"

class UsbDeviceRoot;

// The device object for productId (from pool), or null for an id without a model class
// or without memory. The driver's factory is that of the device models; test binaries link a
// factory of their own in its place.
UsbDeviceRoot* CreateModelDevice(WDFDEVICE device, USHORT productId);
