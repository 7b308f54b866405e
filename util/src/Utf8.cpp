/*
 * Converts zero-terminated UTF-8 to 16-bit units in a lenient and a strict way. The lenient way
 * takes one sequence at a time from DecodeUtf8Char, accepts a sequence cut short by the
 * terminator, keeps 16 bits of each value and stops quietly at an invalid lead byte. The strict
 * way has DecodeWhole check each sequence, writes surrogate pairs, and fails as a whole when the
 * text is malformed or does not fit. Both rely on Utf8SequenceLength and the same lead byte masks.
 */
#include "kxutil/Utf8.h"

namespace {

// Indexed by sequence length. Both decoders turn away length 0 before they look here, so slot 0 is
// never used.
constexpr uint8_t kLeadPayloadMask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};

// The capacity includes the terminator, so at most capacity - 1 units are decoded and longer text
// is cut. Null text gives an empty string.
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
                // A length of 0 would leave text where it is and repeat the same byte, so the loop
                // ends and keeps what it has.
                break;
            }
            out[written++] = static_cast<Unit>(value);
            text += length;
        }
    }
    out[written] = 0;
    return written;
}

// One whole sequence: its full value and length, or false when it is not
// whole (invalid lead, a byte that is not a continuation, cut by the zero).
bool DecodeWhole(const uint8_t* bytes, uint32_t* value, uint32_t* length) {
    uint32_t announced = Utf8SequenceLength(bytes[0]);
    if (announced == 0) {
        return false;
    }
    uint32_t decoded = bytes[0] & kLeadPayloadMask[announced];
    for (uint32_t i = 1; i < announced; ++i) {
        // The terminator fails this test too, so a sequence cut short never leads to a read past
        // the end of the text.
        if ((bytes[i] & 0xC0) != 0x80) {
            return false;
        }
        decoded = (decoded << 6) | (bytes[i] & 0x3F);
    }
    *value = decoded;
    *length = announced;
    return true;
}

// On false, out may hold units without a terminator and written is not set, so a caller must use
// neither.
template <class Unit> bool ConvertWhole(const char* text, Unit* out, uint32_t capacity, uint32_t* written) {
    if (!text || capacity == 0) {
        return false;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    uint32_t count = 0;
    while (*p != 0) {
        uint32_t value = 0;
        uint32_t length = 0;
        // The loop has already ruled out a zero byte, so a value of 0 comes from a longer form
        // such as C0 80, which would end the output early.
        if (!DecodeWhole(p, &value, &length) || value == 0 || value > 0x10FFFF) {
            return false;
        }
        uint32_t units = value > 0xFFFF ? 2 : 1;
        if (count + units > capacity - 1) {
            return false;
        }
        if (units == 2) {
            // U+1F600 becomes 0xF600 here; its upper bits 0x3D give D83D and its lower ten bits
            // 0x200 give DE00.
            value -= 0x10000;
            out[count++] = static_cast<Unit>(0xD800 + (value >> 10));
            out[count++] = static_cast<Unit>(0xDC00 + (value & 0x3FF));
        } else {
            out[count++] = static_cast<Unit>(value);
        }
        p += length;
    }
    out[count] = 0;
    if (written) {
        *written = count;
    }
    return true;
}

} // namespace

// Continuation bytes (80 to BF) and FE and FF give 0, which callers treat as an invalid lead.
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
    // Stopping at the zero makes the reported length shorter than announced, so the caller's next
    // step lands on the terminator and not beyond it.
    while (consumed < announced && bytes[consumed] != 0) {
        value = value * 64 + (bytes[consumed] & 0x7F);
        ++consumed;
    }
    if (length) {
        *length = consumed;
    }
    return static_cast<uint16_t>(value & 0xFFFF);
}

// Counts the units the lenient Utf8ToUtf16 would write, so a buffer needs one more for the
// terminator. U+1F600 counts as one here but takes two units in Utf8ToUtf16Whole.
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

bool Utf8ToUtf16Whole(const char* text, char16_t* out, uint32_t capacity, uint32_t* written) {
    return ConvertWhole(text, out, capacity, written);
}

#ifdef _WIN32
bool Utf8ToUtf16Whole(const char* text, wchar_t* out, uint32_t capacity, uint32_t* written) {
    return ConvertWhole(text, out, capacity, written);
}
#endif
