#include "BackendFileName.h"

#include <cstring>

bool IsValidBackendName(const KxString& name) {
    const char* text = name.Text();
    const size_t length = text ? std::strlen(text) : 0;
    if (length == 0 || length > kBackendNameMaxLength || length != name.ByteLength()) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!allowed) {
            return false;
        }
        if (c == '.' && i + 1 < length && text[i + 1] == '.') {
            return false;
        }
    }
    return true;
}

KxString BackendFileName(const KxString& name) {
    KxString file(name);
    file.Append("64.dll");
    return file;
}
