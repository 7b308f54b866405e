// The COM server's registration on the Win32 registry. Silence is asked for
// by a "/s" or "-s" switch on the process's command line (regsvr32 passes no
// flag to the DLL).
#pragma once

#include "AsioRegistration.h"

class Win32AsioRegistration : public AsioRegistrationPort {
  public:
    bool ModulePath(const char* moduleName, std::string* path) override;
    int32_t SetString(AsioRegistryRoot root, const std::string& key, const char* name,
                      const std::string& value) override;
    bool KeyExists(AsioRegistryRoot root, const std::string& key) override;
    int32_t DeleteTree(AsioRegistryRoot root, const std::string& key) override;
    bool Silent() override;
    void ShowMessage(const char* caption, const char* text) override;
};
