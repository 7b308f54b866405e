// Stands in for the system folder's Rundll32.exe in a test: writes its own
// path and its command line, UTF-16, to the file KX_STANDIN_RECORD names,
// one per line.
#include <windows.h>

#include <string>

int wmain() {
    wchar_t record[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"KX_STANDIN_RECORD", record, MAX_PATH) == 0) {
        return 2;
    }
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring text = std::wstring(self) + L"\n" + GetCommandLineW() + L"\n";
    HANDLE file = CreateFileW(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 3;
    }
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
    return 0;
}
