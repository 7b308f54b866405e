#include "BridgeSession.h"

#include <kx/KxConduixRecords.h>

#include "ConfigDirectory.h"
#include "Win32Text.h"

namespace {

constexpr wchar_t kConfigFile[] = L"KxConfigConduix2_5.json";

bool WriteFileText(const std::wstring& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == text.size();
}

} // namespace

std::wstring BridgeConfigFolder() {
    KxString folder;
    GetConfigDirectory(folder);
    std::wstring wide;
    ToWide(folder, wide);
    for (size_t i = 3; i < wide.size(); ++i)
        if (wide[i] == L'\\')
            CreateDirectoryW(wide.substr(0, i).c_str(), nullptr);
    return wide;
}

std::wstring BridgeProgramFolder() {
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    const std::wstring file(path, n);
    return file.substr(0, file.find_last_of(L'\\') + 1);
}

bool InstallBridgeBackend(std::string* why) {
    const std::wstring config = BridgeConfigFolder();
    // The products the tests plug at the device server: A361, A362 and C581.
    if (!WriteFileText(config + kConfigFile,
                       "{\"Devices\":[{\"ProductId\":41825,\"Backend\":\"ConduixBridgeBackend\"},"
                       "{\"ProductId\":41826,\"Backend\":\"ConduixBridgeBackend\"},"
                       "{\"ProductId\":50561,\"Backend\":\"ConduixBridgeBackend\"}]}")) {
        *why = "cannot write the configuration: " + std::to_string(GetLastError());
        return false;
    }
    // Once a process: a backend it loaded stays loaded (the flavour pins itself).
    static bool copied = false;
    if (!copied && !CopyFileW((BridgeProgramFolder() + kBridgeBackendFile).c_str(),
                              (config + kBridgeBackendFile).c_str(), FALSE)) {
        *why = "cannot copy the backend: " + std::to_string(GetLastError());
        return false;
    }
    copied = true;
    return true;
}

void RemoveBridgeConfiguration() {
    DeleteFileW((BridgeConfigFolder() + kConfigFile).c_str());
}

bool LoadBridgeLibrary(ConduixApi* api, std::string* why, const std::wstring& path) {
    HMODULE module =
        LoadLibraryW((path.empty() ? BridgeProgramFolder() + L"Conduix64.dll" : path).c_str());
    if (module == nullptr) {
        *why = "cannot load Conduix64.dll: " + std::to_string(GetLastError());
        return false;
    }
    auto** slots = reinterpret_cast<FARPROC*>(api);
    for (size_t i = 0; i < sizeof(kConduixApiNames) / sizeof(kConduixApiNames[0]); ++i) {
        slots[i] = GetProcAddress(module, kConduixApiNames[i]);
        if (slots[i] == nullptr) {
            *why = std::string("no export ") + kConduixApiNames[i];
            return false;
        }
    }
    return true;
}
