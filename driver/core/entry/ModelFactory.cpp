#include "entry/ModelFactory.h"

#include "kplat/Interlocked.h"

namespace {

PVOID gConstructorOverride = nullptr;

// The model classes by product-id group; none is built into the core yet.
UsbDeviceRoot* ConstructFromTable(WDFDEVICE device, USHORT productId) {
    return nullptr;
}

} // namespace

UsbDeviceRoot* CreateModelDevice(WDFDEVICE device, USHORT productId) {
    auto constructor = reinterpret_cast<ModelConstructor>(
        InterlockedCompareExchangePointer(&gConstructorOverride, nullptr, nullptr));
    if (constructor != nullptr)
        return constructor(device, productId);
    return ConstructFromTable(device, productId);
}

void SetModelConstructor(ModelConstructor constructor) {
    InterlockedExchangePointer(&gConstructorOverride, reinterpret_cast<PVOID>(constructor));
}
