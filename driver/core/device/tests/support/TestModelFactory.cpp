// The model factory of the test binaries: the audio test model for
// kAudioTestModelProductId, a TestModelDevice for every other product id but
// kTestUnknownProductId.
#include "device/tests/support/AudioTestModel.h"
#include "device/tests/support/TestModelDevice.h"
#include "entry/ModelFactory.h"

UsbDeviceRoot* CreateModelDevice(WDFDEVICE device, USHORT productId) {
    if (productId == kTestUnknownProductId)
        return nullptr;
    if (productId == kAudioTestModelProductId)
        return new AudioTestModel(device);
    return new TestModelDevice(device);
}
