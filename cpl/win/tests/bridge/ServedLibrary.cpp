#include "ServedLibrary.h"

#include <windows.h>

#include "BridgeSession.h"

namespace {

constexpr wchar_t kConfigFile[] = L"KxConfigConduix2_5.json";

bool WriteText(const std::wstring& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const BOOL ok =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == text.size();
}

} // namespace

bool InstallServedLibrary(std::string* why) {
    const std::wstring config = BridgeConfigFolder();
    if (!WriteText(config + kConfigFile,
                   "{\"Devices\":[{\"ProductId\":50561,\"Backend\":\"ConduixBridgeBackend\"},"
                   "{\"ProductId\":50563,\"Backend\":\"ConduixBridgeBackend\"}]}")) {
        *why = "cannot write the configuration: " + std::to_string(GetLastError());
        return false;
    }
    for (const wchar_t* file : {kBridgeBackendFile, L"Conduix64.dll"}) {
        const std::wstring to = config + file;
        if (!CopyFileW((BridgeProgramFolder() + file).c_str(), to.c_str(), FALSE) &&
            GetFileAttributesW(to.c_str()) == INVALID_FILE_ATTRIBUTES) {
            *why = "cannot copy a library: " + std::to_string(GetLastError());
            return false;
        }
    }
    return true;
}

void RemoveServedConfiguration() {
    DeleteFileW((BridgeConfigFolder() + kConfigFile).c_str());
}
