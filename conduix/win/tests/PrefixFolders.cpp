#include "PrefixFolders.h"

#include <windows.h>

#include "ConfigDirectory.h"
#include "ModuleLoader_Win.h"
#include "Win32Text.h"

std::wstring SystemFolder() {
    std::wstring folder;
    GetSystemFolder(folder);
    return folder;
}

bool CreateFolders(const std::wstring& path) {
    for (size_t i = 3; i < path.size(); ++i) {
        if (path[i] == L'\\') {
            CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
        }
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring ConfigFolder() {
    KxString folder;
    GetConfigDirectory(folder);
    std::wstring wide;
    ToWide(folder, wide);
    CreateFolders(wide);
    return wide;
}

std::wstring OwnFolder() {
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    std::wstring folder(path, n);
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}
