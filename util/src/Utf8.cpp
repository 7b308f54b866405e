#include "kxutil/Utf8.h"

namespace {

constexpr uint8_t kLeadPayloadMask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};

template <class Unit> uint32_t DecodeInto(const char* text, Unit* out, uint32_t capacity) {
    if (capacity == 0) {
        return 0;
    }
    uint32_t written = 0;
    if (text) {
        while (*text != 0 && written < capacity - 1) {
            uint32_t length = 0;
            uint16_t value = DecodeUtf8Char(text, &length);
            if (length == 0) {
                break;
            }
            out[written++] = static_cast<Unit>(value);
            text += length;
        }
    }
    out[written] = 0;
    return written;
}

} // namespace

uint32_t Utf8SequenceLength(uint8_t leadByte) {
    if (leadByte < 0x80) {
        return 1;
    }
    if ((leadByte & 0xE0) == 0xC0) {
        return 2;
    }
    if ((leadByte & 0xF0) == 0xE0) {
        return 3;
    }
    if ((leadByte & 0xF8) == 0xF0) {
        return 4;
    }
    if ((leadByte & 0xFC) == 0xF8) {
        return 5;
    }
    if ((leadByte & 0xFE) == 0xFC) {
        return 6;
    }
    return 0;
}

uint16_t DecodeUtf8Char(const char* p, uint32_t* length) {
    if (!p) {
        return 0;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(p);
    uint32_t announced = Utf8SequenceLength(bytes[0]);
    if (announced == 0) {
        if (length) {
            *length = 0;
        }
        return 0;
    }
    uint32_t value = bytes[0] & kLeadPayloadMask[announced];
    uint32_t consumed = 1;
    while (consumed < announced && bytes[consumed] != 0) {
        value = value * 64 + (bytes[consumed] & 0x7F);
        ++consumed;
    }
    if (length) {
        *length = consumed;
    }
    return static_cast<uint16_t>(value & 0xFFFF);
}

uint32_t CountUtf8Chars(const char* text) {
    uint32_t count = 0;
    if (!text) {
        return 0;
    }
    while (*text != 0) {
        uint32_t length = 0;
        DecodeUtf8Char(text, &length);
        if (length == 0) {
            break;
        }
        ++count;
        text += length;
    }
    return count;
}

uint32_t Utf8ToUtf16(const char* text, char16_t* out, uint32_t capacity) {
    return DecodeInto(text, out, capacity);
}

#ifdef _WIN32
uint32_t Utf8ToUtf16(const char* text, wchar_t* out, uint32_t capacity) {
    return DecodeInto(text, out, capacity);
}
#endif
