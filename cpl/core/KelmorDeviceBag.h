// The connected devices of one product family, as the device-access library
// lists them. One bag per panel run, on the UI thread only.
#pragma once

#include <cstdint>

#include <kx/KxConduixApi.h>

#include "CplLibraryLoader.h"

// The family the panel starts in; the bag moves the family id only within it.
inline constexpr uint32_t kKelmorFirstFamilyId = 0xC581;

class KelmorDeviceBag {
  public:
    // Loads the library, initialises it and keeps the records of familyId's
    // family; each kept record becomes the new familyId.
    KelmorDeviceBag(CplLibraryLoader& loader, uint32_t& familyId);
    KelmorDeviceBag(const KelmorDeviceBag&) = delete;
    KelmorDeviceBag& operator=(const KelmorDeviceBag&) = delete;
    // Cleans the library up when it was initialised, then unloads it.
    virtual ~KelmorDeviceBag();

    // The status of the last step of construction; devices only when not negative.
    int32_t Status() const { return _status; }
    uint32_t Count() const { return _count; }
    uint32_t LibraryVersion() const { return _version; }
    // The i-th kept record, or null.
    const ConduixDeviceInfo* GetItem(uint32_t i) const;
    // The bound exports; null when the library was not loaded.
    const ConduixApi* Api() const { return _api; }

  private:
    void Build(uint32_t& familyId);
    void TakeRecords(uint32_t n, uint32_t recordSize, uint32_t& familyId);

    CplLibraryLoader& _loader;
    const ConduixApi* _api = nullptr; // non-null while the library is loaded
    ConduixDeviceInfo* _records = nullptr;
    uint32_t _count = 0;
    uint32_t _version = 0;
    int32_t _status = kCplLibraryNotLoaded;
    bool _initCalled = false;
};
