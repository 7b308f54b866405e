// Under Wine without a window manager, hiding a window the X11 driver hands
// to a window manager waits two seconds for one. The display tests run with
// unmanaged windows: the per-program setting is read when the program
// starts, so a first run sets it and runs the program again.
#include <windows.h>

#include <cwchar>

namespace {

bool IsUnderWine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool SetUnmanaged()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        return true;
    }
    const wchar_t* name = std::wcsrchr(path, L'\\');
    name = name ? name + 1 : path;
    wchar_t key[MAX_PATH + 64];
    std::swprintf(key, sizeof key / sizeof key[0], L"Software\\Wine\\AppDefaults\\%ls\\X11 Driver", name);
    wchar_t value[8] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, key, L"Managed", RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS &&
        value[0] == L'N') {
        return true;
    }
    HKEY handle;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) !=
        ERROR_SUCCESS) {
        return true;
    }
    RegSetValueExW(handle, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"N"), 2 * sizeof(wchar_t));
    RegCloseKey(handle);
    return false;
}

struct RunUnmanaged {
    RunUnmanaged()
    {
        if (!IsUnderWine() || SetUnmanaged()) {
            return;
        }
        STARTUPINFOW start{};
        start.cb = sizeof start;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, GetCommandLineW(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                            &process)) {
            return;
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        ExitProcess(code);
    }
} gRunUnmanaged;

} // namespace
