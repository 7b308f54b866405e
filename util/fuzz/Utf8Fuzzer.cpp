// Arbitrary bytes through the UTF-8 walkers and the string class. The input
// sits in an exactly sized, zero-terminated allocation so that any read past
// the zero is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kxutil/KxString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) {
        return 0;
    }
    auto text = std::make_unique<char[]>(size + 1);
    std::memcpy(text.get(), data, size);
    text[size] = 0;

    uint32_t length = 0;
    (void)DecodeUtf8Char(text.get(), &length);
    uint32_t count = CountUtf8Chars(text.get());

    KxString string = KxString::FromUtf8(text.get());
    if (string.CharCount() != count) {
        __builtin_trap();
    }
    for (uint32_t i = 0; i <= count; ++i) {
        (void)string.CharAt(i);
    }

    char16_t units64[64];
    uint32_t written = Utf8ToUtf16(text.get(), units64, 64);
    if (written >= 64 || units64[written] != 0) {
        __builtin_trap();
    }

    size_t half = size / 2;
    auto first = std::make_unique<char[]>(half + 1);
    std::memcpy(first.get(), data, half);
    first[half] = 0;
    KxString left = KxString::FromUtf8(first.get());
    int32_t order = KxString::Compare(left, string);
    if (KxString::Compare(string, string) != 0 || order < -1 || order > 1) {
        __builtin_trap();
    }

    KxString joined(left, string);
    joined.Append(joined.Text());
    (void)IsDriveRoot(joined);

    // The bytes as UTF-16 code units, back through the encoder.
    size_t unitCount = size / 2;
    auto wide = std::make_unique<char16_t[]>(unitCount + 1);
    std::memcpy(wide.get(), data, unitCount * 2);
    wide[unitCount] = 0;
    KxString encoded(wide.get());
    if (encoded.CharCount() > encoded.ByteLength()) {
        __builtin_trap();
    }

    // UTF-16 to UTF-8 and back: every unit up to the first zero comes back
    // as it was, lone surrogate halves included.
    size_t units = 0;
    while (units < unitCount && wide[units] != 0) {
        ++units;
    }
    auto back = std::make_unique<char16_t[]>(units + 1);
    written = 0;
    if (!Utf8ToUtf16Whole(encoded.Text(), back.get(), static_cast<uint32_t>(units + 1), &written) ||
        written != units || std::memcmp(back.get(), wide.get(), units * 2) != 0) {
        __builtin_trap();
    }

    // Whatever the bytes, a whole conversion stays inside its buffer and
    // terminates what it wrote.
    if (Utf8ToUtf16Whole(text.get(), units64, 64, &written) && (written >= 64 || units64[written] != 0)) {
        __builtin_trap();
    }
    return 0;
}
