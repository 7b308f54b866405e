#include "BridgeSession.h"

#include "PrefixFolders.h"

namespace {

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

bool InstallBridgeBackend(std::string* why) {
    const std::wstring config = ConfigFolder();
    // The products the device server's test factory serves: A361 and A362.
    if (!WriteFileText(config + L"KxConfigConduix2_5.json",
                       "{\"Devices\":[{\"ProductId\":41825,\"Backend\":\"ConduixBridgeBackend\"},"
                       "{\"ProductId\":41826,\"Backend\":\"ConduixBridgeBackend\"}]}")) {
        *why = "cannot write the configuration: " + std::to_string(GetLastError());
        return false;
    }
    // Once a process: a backend it loaded stays loaded (the flavour pins itself).
    static bool copied = false;
    if (!copied && !CopyFileW((OwnFolder() + kBridgeBackendFile).c_str(),
                              (config + kBridgeBackendFile).c_str(), FALSE)) {
        *why = "cannot copy the backend: " + std::to_string(GetLastError());
        return false;
    }
    copied = true;
    return true;
}

bool LoadBridgeLibrary(ConduixApi* api, std::string* why) {
    HMODULE module = LoadLibraryW((OwnFolder() + L"Conduix64.dll").c_str());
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
