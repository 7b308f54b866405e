#include "Win32Text.h"

#include "kxutil/Utf8.h"

bool ToWide(const KxString& text, std::wstring& out) {
    out.clear();
    const char* bytes = text.Text();
    if (!bytes || !*bytes) {
        return true;
    }
    // Never more UTF-16 units than UTF-8 bytes.
    std::wstring wide(text.ByteLength() + 1, L'\0');
    uint32_t written = 0;
    if (!Utf8ToUtf16Whole(bytes, wide.data(), static_cast<uint32_t>(wide.size()), &written)) {
        return false;
    }
    wide.resize(written);
    out = wide;
    return true;
}
