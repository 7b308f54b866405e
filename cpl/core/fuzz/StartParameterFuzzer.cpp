// The start parameter as the host passes it: any UTF-16 text. The value must
// be the one the C library's conversion gives.
#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KxApplet.h"

namespace {

uint32_t Reference(const std::u16string& text) {
    std::string narrow;
    for (char16_t c : text) {
        narrow += c < 0x80 ? static_cast<char>(c) : '\x01';
    }
    errno = 0;
    long long v = std::strtoll(narrow.c_str(), nullptr, 10);
    if (v > INT32_MAX) {
        v = INT32_MAX;
    }
    if (v < INT32_MIN) {
        v = INT32_MIN;
    }
    return static_cast<uint32_t>(static_cast<int32_t>(v));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    text = text.substr(0, text.find(u'\0'));
    const uint32_t value = ParseStartProductId(text.c_str());
    if (value != Reference(text)) {
        std::abort();
    }
    return 0;
}
