/*
 * Checks a device's product id against a fixed table during Init and supplies default answers for
 * requests that a derived class can override with real driver calls.
 */
#include "ConduixUSBDevice.h"

namespace {

constexpr uint32_t kSupportedProducts[] = {
    0xA359, 0xA467, 0xA361, 0xA362, 0xA363, 0xA364, 0xA365, 0xA366, 0xA368, 0xA369,
    0xA36A, 0xA36B, 0xA36C, 0xA36D, 0xA36E, 0xA36F, 0xA370, 0xC581, 0xC582, 0xC583,
    0xC584, 0x9641, 0x9642, 0x9644, 0x9646, 0x9647, 0x9648, 0x9649, 0x964A, 0x964B,
    0x964E, 0x964F, 0x9651, 0x9653, 0x9656, 0x9657, 0xA374};

} // namespace

bool IsSupportedProduct(uint32_t productId) {
    for (uint32_t id : kSupportedProducts) {
        if (id == productId) {
            return true;
        }
    }
    return false;
}

int32_t ConduixUSBDevice::Init(const ConduixDeviceDescriptor& descriptor) {
    const int32_t result = ConduixDevice::Init(descriptor);
    if (result < 0) {
        return result;
    }
    // The base Init has already succeeded here, so an unlisted product is refused only after the
    // base state is set up; a base error is returned before the table is consulted.
    return IsSupportedProduct(descriptor.info.productId) ? kConduixOk : kConduixUnsupported;
}

int32_t ConduixUSBDevice::GetAppId(uint32_t*) {
    return kConduixNotOffered;
}

int32_t ConduixUSBDevice::SurpriseRemoval() {
    return kConduixOk;
}
