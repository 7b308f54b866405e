// Loads backend libraries by full UTF-16 path: the system folder first, then
// the configuration folder, each resolving its own imports from its folder
// and the system folder only.
#pragma once

#include "conduix/ConduixPorts.h"

class ModuleLoader_Win : public IModuleLoader {
  public:
    // configFolder: where the second search looks (ends with a backslash);
    // empty to skip it.
    explicit ModuleLoader_Win(const KxString& configFolder);

    void* Load(const KxString& fileName, uint32_t* error) override;
    void* Symbol(void* module, const char* name) override;
    void Free(void* module) override;

  private:
    KxString _configFolder;
};

// The system folder with a trailing backslash, never cut; empty on failure.
bool GetSystemFolder(std::wstring& out);
