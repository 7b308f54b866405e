/*
 * Turns a UTF-8 path into the name given to Windows: convert it, let the system make it absolute,
 * then pick a prefix from the shape of the result. A failure in the first two steps leaves the
 * output string alone, while the final length check runs after it has been set.
 */
#include "KxWidePath.h"

#include <vector>

#include <windows.h>

#include "kxutil/KxFile.h"
#include "kxutil/KxStatus.h"
#include "kxutil/KxWin32Status.h"
#include "kxutil/Utf8.h"

namespace {

// Units of the longest name the system takes, with its terminator.
constexpr DWORD kSystemPathUnits = 32767;

bool StartsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, wcslen(prefix), prefix) == 0;
}

bool IsDriveAbsolute(const std::wstring& path)
{
    return path.size() >= 3 && path[1] == L':' && path[2] == L'\\' &&
           ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

} // namespace

int32_t KxWidePathOf(const char* path, std::wstring* wide)
{
    std::vector<wchar_t> converted(KxFile::kPathUnits);
    if (!Utf8ToUtf16Whole(path, converted.data(), KxFile::kPathUnits, nullptr)) {
        return kKxStatusBadPath;
    }
    std::wstring given(converted.data());
    if (StartsWith(given, L"\\\\?\\") || StartsWith(given, L"\\\\.\\")) {
        *wide = given;
        return kKxStatusSuccess;
    }

    std::vector<wchar_t> full(MAX_PATH);
    for (;;) {
        DWORD units = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (units == 0) {
            return StatusOfFailedWin32Call();
        }
        // A count below the buffer size is a success and leaves out the terminator; otherwise it
        // is the size needed, terminator included. A 300-unit result asks for 301 after the first
        // try with 260.
        if (units < full.size()) {
            break;
        }
        if (units > kSystemPathUnits) {
            return kKxStatusBadPath;
        }
        full.resize(units);
    }
    std::wstring normalised(full.data());
    // Device names must be caught before the plain double-backslash test, which would take them
    // for network paths. There \\server\share becomes \\?\UNC\server\share.
    if (StartsWith(normalised, L"\\\\?\\") || StartsWith(normalised, L"\\\\.\\")) {
        *wide = normalised;
    } else if (StartsWith(normalised, L"\\\\")) {
        *wide = L"\\\\?\\UNC\\" + normalised.substr(2);
    } else if (IsDriveAbsolute(normalised)) {
        *wide = L"\\\\?\\" + normalised;
    } else {
        *wide = normalised;
    }
    // The size excludes the terminator but includes the added prefix, so 32766 units is the
    // longest name accepted.
    if (wide->size() >= kSystemPathUnits) {
        return kKxStatusBadPath;
    }
    return kKxStatusSuccess;
}
