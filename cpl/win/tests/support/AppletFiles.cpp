/*
 * Paths come from the running executable's own location, not the current directory, so the working
 * directory does not matter; the second process runs to its end before its exit code is read.
 */
#include "AppletFiles.h"

std::wstring TestFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

std::wstring AppletPath() {
    return TestFolder() + L"\\..\\TessalyKelmorTORVIXControlPanel.cpl";
}

int RunSecondInstance() {
    std::wstring commandLine = L"\"" + TestFolder() + L"\\kx_cpl_second_instance.exe\" \"" + AppletPath() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own writable buffer.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
