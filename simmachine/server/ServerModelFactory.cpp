// The device server's model factory: the core's audio test model for every product id,
// so that each served device answers the ASIO and audio messages through the device
// driver's own implementation of them, whatever family a client looks for.
#include "device/tests/support/AudioTestModel.h"
#include "entry/ModelFactory.h"

UsbDeviceRoot* CreateModelDevice(WDFDEVICE device, USHORT) { return new AudioTestModel(device); }
