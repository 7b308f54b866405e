// Helpers for the ASIO driver's tests under Wine: Windows names of the
// build's files, processes with their exit code and output, the prefix's
// folders and registry.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// "Z:\..." for a file of the build (a host path).
std::wstring BuildFile(const char* hostPath);
// Runs a command line and waits; its standard output goes to output when given.
// Returns the exit code, or -1 when it cannot start.
int RunProcess(const std::wstring& commandLine, std::string* output = nullptr);
std::wstring SystemFolder();
std::wstring ProgramDataFolder();
std::wstring TempFile(const wchar_t* name);
bool CopyInto(const std::wstring& from, const std::wstring& to);
std::vector<uint8_t> ReadWholeFile(const std::wstring& path);
// A string value of a key; "<none>" when it is missing.
std::wstring RegistryText(HKEY root, const std::wstring& key, const wchar_t* name);
bool RegistryKeyExists(HKEY root, const std::wstring& key);
// An export of a loaded module as a function of type F; null when missing.
template <typename F> F ExportOf(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Puts the test flavour of Conduix64.dll where the driver loads it from, and
// removes it again.
class StubLibraryInPlace {
  public:
    StubLibraryInPlace();
    ~StubLibraryInPlace();
    bool ok = false;

  private:
    std::wstring _target;
};

// Registers the driver with regsvr32 /s, and unregisters it again.
class DriverRegistered {
  public:
    DriverRegistered();
    ~DriverRegistered();
    int exitCode = -1;
};
