// The model factory of the engine's test binaries: the stream test model (or what a
// benchmark puts in its place) for every product id.
#include "entry/ModelFactory.h"
#include "streaming/tests/support/StreamTestModel.h"

UsbDeviceRoot* CreateModelDevice(WDFDEVICE device, USHORT productId) {
    return StreamModelConstruction()(device, productId);
}
