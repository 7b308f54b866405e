#include "ModuleLoader_Win.h"

#include <windows.h>

#include <string>

#include "kxutil/KxTrace.h"

#include "Win32Text.h"

namespace {

void* LoadFrom(const std::wstring& path, uint32_t* error) {
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
        *error = GetLastError();
    }
    return module;
}

} // namespace

bool GetSystemFolder(std::wstring& out) {
    out.clear();
    const UINT need = GetSystemDirectoryW(nullptr, 0); // with the terminator
    if (need == 0) {
        return false;
    }
    std::wstring folder(need, L'\0');
    const UINT written = GetSystemDirectoryW(folder.data(), need);
    if (written == 0 || written >= need) {
        return false; // changed meanwhile: never use a cut path
    }
    folder.resize(written);
    if (folder.back() != L'\\') {
        folder.push_back(L'\\');
    }
    out = folder;
    return true;
}

ModuleLoader_Win::ModuleLoader_Win(const KxString& configFolder) : _configFolder(configFolder) {}

void* ModuleLoader_Win::Load(const KxString& fileName, uint32_t* error) {
    *error = ERROR_MOD_NOT_FOUND;
    std::wstring name;
    if (!ToWide(fileName, name) || name.empty()) {
        return nullptr;
    }
    std::wstring folder;
    if (GetSystemFolder(folder)) {
        KxTrace(KxTraceLevel::Info, "loading %s from the system folder", fileName.Text());
        if (void* module = LoadFrom(folder + name, error)) {
            return module;
        }
    }
    if (!_configFolder.IsEmpty() && ToWide(_configFolder, folder)) {
        KxTrace(KxTraceLevel::Info, "loading %s from %s", fileName.Text(), _configFolder.Text());
        if (void* module = LoadFrom(folder + name, error)) {
            return module;
        }
    }
    return nullptr;
}

void* ModuleLoader_Win::Symbol(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void ModuleLoader_Win::Free(void* module) {
    FreeLibrary(static_cast<HMODULE>(module));
}
