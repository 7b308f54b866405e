#include "WinePrefixSupport.h"

#include <shlobj.h>

#include <cstdio>

// Expects an absolute host path: "/build/a.dll" becomes "Z:\build\a.dll". The cast through
// unsigned char keeps bytes above 127 from turning into large sign-extended values.
std::wstring BuildFile(const char* hostPath) {
    std::wstring path = L"Z:";
    for (const char* p = hostPath; *p != '\0'; ++p) {
        path += *p == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*p));
    }
    return path;
}

// Waits for the program to end and returns its exit code, or -1 if it could not be started. When
// output is given, standard output and error go to one temporary file, which is read after the
// exit; on a failed start output is left as it was.
int RunProcess(const std::wstring& commandLine, std::string* output) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    std::wstring outputPath = TempFile(L"kx-process-output.txt");
    HANDLE out = INVALID_HANDLE_VALUE;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (output != nullptr) {
        out = CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                          CREATE_ALWAYS, 0, nullptr);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out;
        startup.hStdError = out;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    // CreateProcessW may write into the command line, so it gets a copy it can modify.
    std::wstring command = commandLine;
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, output != nullptr, 0,
                                  nullptr, nullptr, &startup, &process);
    // The child has its own inherited handle. This one must be closed, or the file could not be
    // deleted below.
    if (out != INVALID_HANDLE_VALUE) {
        CloseHandle(out);
    }
    if (!started) {
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (output != nullptr) {
        std::vector<uint8_t> bytes = ReadWholeFile(outputPath);
        output->assign(bytes.begin(), bytes.end());
        DeleteFileW(outputPath.c_str());
    }
    return static_cast<int>(code);
}

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH] = {};
    UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder, n);
}

std::wstring ProgramDataFolder() {
    wchar_t folder[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT,
                     folder);
    return folder;
}

// GetTempPathW ends the folder with a backslash, so none is added. The name is used as it is: two
// users of one name share one file.
std::wstring TempFile(const wchar_t* name) {
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + name;
}

bool CopyInto(const std::wstring& from, const std::wstring& to) {
    return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
}

// A file that cannot be opened gives the same empty result as an empty file.
std::vector<uint8_t> ReadWholeFile(const std::wstring& path) {
    std::vector<uint8_t> bytes;
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) {
        return bytes;
    }
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    std::fclose(file);
    return bytes;
}

std::wstring RegistryText(HKEY root, const std::wstring& key, const wchar_t* name) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return L"<none>";
    }
    wchar_t text[1024] = {};
    DWORD bytes = sizeof(text) - sizeof(wchar_t), type = 0;
    LONG status = RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
    RegCloseKey(handle);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::wstring(text) : L"<none>";
}

bool RegistryKeyExists(HKEY root, const std::wstring& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(handle);
    return true;
}

// CreateDirectoryW makes one level at a time, so the parent comes first. Its results are ignored
// because the folders may already exist; ok depends on the copy alone.
StubLibraryInPlace::StubLibraryInPlace() {
    const std::wstring folder = ProgramDataFolder() + L"\\Harrowen";
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + L"\\Conduix").c_str(), nullptr);
    _target = folder + L"\\Conduix\\Conduix64.dll";
    ok = CopyInto(BuildFile(KX_STUB_CONDUIX), _target);
}

// Removes the DLL but leaves the folders. The library must be unloaded by then, as a loaded file
// is not deleted.
StubLibraryInPlace::~StubLibraryInPlace() {
    DeleteFileW(_target.c_str());
}

DriverRegistered::DriverRegistered() {
    exitCode = RunProcess(L"regsvr32.exe /s \"" + BuildFile(KX_ASIO_DLL) + L"\"");
}

// Runs even if the registration failed, and ignores the result.
DriverRegistered::~DriverRegistered() {
    RunProcess(L"regsvr32.exe /s /u \"" + BuildFile(KX_ASIO_DLL) + L"\"");
}
