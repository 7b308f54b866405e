/*
 * Loads the device library and hands out a table of its functions. Load gives null and a status on
 * failure, and keeps the module and the table only once each listed name is found. The table
 * points into the module, so it must not be used after Unload.
 */
#include "ConduixLibrary_Win.h"

#include <kxutil/KxFolders.h>
#include <kxutil/KxString.h>
#include <kxutil/Utf8.h>

int32_t ConduixLibrary_Win::Load(const ConduixApi** api) {
    *api = nullptr;
    KxString folder;
    const int32_t status = GetCommonAppDataPath(folder);
    if (status < 0) {
        return status;
    }
    KxString path(folder, KxString::FromUtf8("\\Harrowen\\Conduix\\Conduix64.dll"));
    wchar_t widePath[MAX_PATH * 2];
    if (!Utf8ToUtf16Whole(path.Text(), widePath, MAX_PATH * 2, nullptr)) {
        return kCplLibraryNotLoaded;
    }
    HMODULE module = LoadLibraryW(widePath);
    if (module == nullptr) {
        return kCplLibraryNotLoaded;
    }
    ConduixApi bound{};
    // The table is filled as an array of pointers, so its fields must stand in the order of
    // kConduixApiNames.
    void** slots = reinterpret_cast<void**>(&bound);
    for (size_t i = 0; i < sizeof(kConduixApiNames) / sizeof(kConduixApiNames[0]); ++i) {
        slots[i] = reinterpret_cast<void*>(GetProcAddress(module, kConduixApiNames[i]));
        if (slots[i] == nullptr) {
            FreeLibrary(module);
            return kCplLibraryNotLoaded;
        }
    }
    _module = module;
    _api = bound;
    *api = &_api;
    return 0;
}

void ConduixLibrary_Win::Unload() {
    if (_module != nullptr) {
        FreeLibrary(_module);
        _module = nullptr;
    }
}
