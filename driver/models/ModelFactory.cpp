// The driver's factory: the model class of the product id's record, from pool.
#include "ModelClasses.h"
#include "entry/ModelFactory.h"

UsbDeviceRoot* CreateModelDevice(WDFDEVICE device, USHORT productId) {
    const ModelRecord* record = FindModelRecord(productId);
    // An unknown id stops here, before anything is allocated.
    if (record == nullptr)
        return nullptr;
    switch (record->modelClass) {
    case ModelClass::DeviceA361:
        // The model keeps a reference to the record, not a copy; that holds because the record
        // sits in a static table.
        return new DeviceA361(device, *record);
    case ModelClass::Device964E:
        return new Device964E(device, *record);
    case ModelClass::Device9656:
        return new Device9656(device, *record);
    case ModelClass::Device9646:
        return new Device9646(device, *record);
    case ModelClass::Device9647:
        return new Device9647(device, *record);
    case ModelClass::DeviceA368:
        return new DeviceA368(device, *record);
    case ModelClass::DeviceC581:
        return new DeviceC581(device, *record);
    }
    // Reached only by a modelClass without a case, so a new class needs its own case above.
    return nullptr;
}
