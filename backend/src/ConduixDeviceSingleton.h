// The backend's list of device objects, one per descriptor id.
#pragma once

#include <cstdint>

#include "kxutil/KxList.h"

#include "ConduixDevice.h"

// Makes the device object for a descriptor id (the library's device class).
ConduixDevice* CreateBackendDevice(uint32_t id);

class ConduixDeviceSingleton {
  public:
    // Created on first use, under the global lock.
    static ConduixDeviceSingleton& Instance();

    // Each returns an object with a reference for the caller, or null.
    // FindOrCreate: null only when no object can be made.
    ConduixDevice* FindOrCreateDevice(uint32_t id);
    ConduixDevice* FindDevice(uint32_t id);
    // Unlinks device and lets go of the list's reference; false when absent.
    bool RemoveDevice(ConduixDevice* device);
    uint32_t DeviceCount();

  private:
    ConduixDeviceSingleton() = default;
    ConduixDevice* FindLocked(uint32_t id);

    KxList<ConduixDevice*> _devices; // guarded by the global lock; each holds a reference
};
