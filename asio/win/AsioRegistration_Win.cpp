// The registration port on the Win32 registry.
#include "AsioRegistration_Win.h"

#include <windows.h>

#include <cwctype>

#include "AsioWin32Text.h"

namespace {

HKEY RootKey(AsioRegistryRoot root) {
    return root == AsioRegistryRoot::ClassesRoot ? HKEY_CLASSES_ROOT : HKEY_LOCAL_MACHINE;
}

// Whether a token of the command line is a silence switch ("/s" or "-s").
bool HasSilenceSwitch(const wchar_t* commandLine) {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(commandLine, &count);
    if (arguments == nullptr) {
        return false;
    }
    bool silent = false;
    for (int i = 1; i < count && !silent; ++i) {
        const wchar_t* a = arguments[i];
        silent = (a[0] == L'/' || a[0] == L'-') && (a[1] == L's' || a[1] == L'S') && a[2] == L'\0';
    }
    LocalFree(arguments);
    return silent;
}

} // namespace

bool Win32AsioRegistration::ModulePath(const char* moduleName, std::string* path) {
    HMODULE module = GetModuleHandleW(AsioWide(std::string(moduleName)).c_str());
    if (module == nullptr) {
        return false;
    }
    wchar_t name[361] = {};
    DWORD n = GetModuleFileNameW(module, name, 360);
    *path = AsioUtf8(std::wstring(name, n < 360 ? n : 360));
    return true;
}

int32_t Win32AsioRegistration::SetString(AsioRegistryRoot root, const std::string& key,
                                         const char* name, const std::string& value) {
    HKEY handle = nullptr;
    LONG status = RegCreateKeyExW(RootKey(root), AsioWide(key).c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    const std::wstring text = AsioWide(value);
    const std::wstring valueName = name != nullptr ? AsioWide(std::string(name)) : std::wstring();
    status = RegSetValueExW(handle, name != nullptr ? valueName.c_str() : nullptr, 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return status;
}

bool Win32AsioRegistration::KeyExists(AsioRegistryRoot root, const std::string& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(RootKey(root), AsioWide(key).c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(handle);
    return true;
}

int32_t Win32AsioRegistration::DeleteTree(AsioRegistryRoot root, const std::string& key) {
    return RegDeleteTreeW(RootKey(root), AsioWide(key).c_str());
}

bool Win32AsioRegistration::Silent() {
    return HasSilenceSwitch(GetCommandLineW());
}

void Win32AsioRegistration::ShowMessage(const char* caption, const char* text) {
    MessageBoxW(nullptr, AsioWide(std::string(text)).c_str(), AsioWide(std::string(caption)).c_str(),
                MB_OK | MB_ICONERROR);
}
