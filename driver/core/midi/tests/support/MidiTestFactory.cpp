// The model factory of the MIDI test binaries: the MIDI test model for every product id.
#include "entry/ModelFactory.h"
#include "support/MidiTestModel.h"

UsbDeviceRoot* CreateModelDevice(WDFDEVICE device, USHORT productId) {
    return ConstructMidiTestModel(device, productId);
}
