// A device object for the supported USB products: the product check.
#pragma once

#include "ConduixDevice.h"

// True for the product ids the backend serves.
bool IsSupportedProduct(uint32_t productId);

class ConduixUSBDevice : public ConduixDevice {
  public:
    using ConduixDevice::ConduixDevice;

    // Base Init, then the product check (-103).
    int32_t Init(const ConduixDeviceDescriptor& descriptor) override;
    int32_t GetAppId(uint32_t* appId) override;
    int32_t SurpriseRemoval() override;
};
