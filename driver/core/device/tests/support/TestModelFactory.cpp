// The model factory of the test binaries: a TestModelDevice for every product id but
// kTestUnknownProductId.
#include "device/tests/support/TestModelDevice.h"
#include "entry/ModelFactory.h"

UsbDeviceRoot* CreateModelDevice(WDFDEVICE device, USHORT productId) {
    if (productId == kTestUnknownProductId)
        return nullptr;
    return new TestModelDevice(device);
}
