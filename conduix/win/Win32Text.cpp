#include "Win32Text.h"

#include <windows.h>

bool ToWide(const KxString& text, std::wstring& out) {
    out.clear();
    const char* bytes = text.Text();
    if (!bytes || !*bytes) {
        return true;
    }
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, -1, nullptr, 0);
    if (n <= 0) {
        return false;
    }
    out.resize(static_cast<size_t>(n));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, -1, out.data(), n) != n) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(n) - 1);
    return true;
}
