// How the panel reaches the device-access library: loaded from its installed
// place only, its twelve exports bound by name.
#pragma once

#include <cstdint>

#include <kx/KxConduixApi.h>

inline constexpr int32_t kCplLibraryNotLoaded = -5;

class CplLibraryLoader {
  public:
    virtual ~CplLibraryLoader() = default;
    // 0 with *api set to the bound exports; -5 when the library did not load
    // or lacks an export; or the status of the folder query. *api stays null
    // on failure.
    virtual int32_t Load(const ConduixApi** api) = 0;
    // Undoes a successful Load.
    virtual void Unload() = 0;
};
