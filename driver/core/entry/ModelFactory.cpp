#include "entry/ModelFactory.h"

UsbDeviceRoot* CreateModelDevice(WDFDEVICE device, USHORT productId) {
    // The model classes by product-id group; none is built into the core yet.
    return nullptr;
}
