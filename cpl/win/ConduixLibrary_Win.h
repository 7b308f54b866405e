// The installed device-access library: loaded only by its full path under
// the common application-data folder, its exports bound by name.
#pragma once

#include <windows.h>

#include "CplLibraryLoader.h"

class ConduixLibrary_Win : public CplLibraryLoader {
  public:
    int32_t Load(const ConduixApi** api) override;
    void Unload() override;

  private:
    HMODULE _module = nullptr;
    ConduixApi _api{};
};
