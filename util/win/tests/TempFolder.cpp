/*
 * Gives each test a directory of its own on disk and the helpers to fill and inspect it. The
 * constructor creates the directory and the destructor deletes the files and then the directory
 * itself. File names come in as UTF-8 and are converted to wide text for the Win32 calls. Setup
 * that fails throws, so a test does not go on with a file that is missing or incomplete.
 */
#include "TempFolder.h"

#include <atomic>
#include <stdexcept>

#include <windows.h>

std::string WideToUtf8(const std::wstring& text)
{
    // The conversion call treats a length of zero as an error, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    // With the length passed in, the count leaves out a terminating null and n is the exact size
    // of the result.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Utf8ToWide(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

TempFolder::TempFolder()
{
    // Shared by all instances, so that folders alive together in one process differ; the process
    // id in the name separates processes running side by side.
    static std::atomic<unsigned> counter{0};
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // A result above MAX_PATH is the size that would have been needed, and temp then holds no
    // path.
    if (n == 0 || n > MAX_PATH) {
        throw std::runtime_error("no temporary folder");
    }
    _folder = std::wstring(temp, n) + L"kx-util-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(counter++);
    // Fails if the folder already exists. The destructor does not run after a throwing
    // constructor, so that older folder keeps its contents.
    if (!CreateDirectoryW(_folder.c_str(), nullptr)) {
        throw std::runtime_error("cannot create the temporary folder");
    }
}

TempFolder::~TempFolder()
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((_folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            std::wstring path = _folder + L"\\" + name;
            // DeleteFileW refuses read-only files, and tests may have set that attribute.
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        } while (FindNextFileW(search, &found));
        // An open search keeps the directory in use, so it must be closed before the removal
        // below.
        FindClose(search);
    }
    RemoveDirectoryW(_folder.c_str());
}

std::wstring TempFolder::WidePath(const std::string& name) const
{
    return _folder + L"\\" + Utf8ToWide(name);
}

KxString TempFolder::Path(const std::string& name) const
{
    return KxString::FromUtf8(WideToUtf8(WidePath(name)).c_str());
}

void TempFolder::Write(const std::string& name, const std::string& bytes) const
{
    HANDLE file = CreateFileW(WidePath(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot create a test file");
    }
    DWORD done = 0;
    BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    CloseHandle(file);
    if (!ok || done != bytes.size()) {
        throw std::runtime_error("cannot write a test file");
    }
}

std::string TempFolder::Read(const std::string& name) const
{
    HANDLE file = CreateFileW(WidePath(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot open a test file");
    }
    std::string bytes;
    char chunk[4096];
    DWORD done = 0;
    // At the end of the file ReadFile succeeds with zero bytes, which ends the loop.
    while (ReadFile(file, chunk, sizeof chunk, &done, nullptr) && done > 0) {
        bytes.append(chunk, done);
    }
    CloseHandle(file);
    return bytes;
}

bool TempFolder::Exists(const std::string& name) const
{
    return GetFileAttributesW(WidePath(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string PatternBytes(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        // The period does not divide a block size such as 4096: offset 4096 holds 80, not 0, so a
        // skipped or repeated block changes the result.
        bytes[i] = static_cast<char>(i % 251);
    }
    return bytes;
}
