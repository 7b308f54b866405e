#include "DecimalText.h"

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Digits up to the end of the text, into magnitude; false when there is no
// digit, a non-digit follows, or the value passes limit (unless saturate is
// set: the value then stays at limit).
bool ReadDigits(const char* p, uint64_t limit, uint64_t* magnitude, bool saturate = false) {
    if (*p < '0' || *p > '9') {
        return false;
    }
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        auto digit = static_cast<uint64_t>(*p - '0');
        if (value > (limit - digit) / 10) {
            if (!saturate) {
                return false;
            }
            value = limit;
            continue;
        }
        value = value * 10 + digit;
    }
    if (*p != 0) {
        return false;
    }
    *magnitude = value;
    return true;
}

} // namespace

namespace {

const char* SkipSpaceAndPlus(const char* p) {
    while (IsSpace(*p)) {
        ++p;
    }
    return *p == '+' ? p + 1 : p;
}

} // namespace

bool ReadUnsignedDecimal(const char* text, uint64_t* value) {
    return ReadDigits(SkipSpaceAndPlus(text), UINT64_MAX, value);
}

bool ReadUnsignedDecimalSaturating(const char* text, uint64_t* value) {
    return ReadDigits(SkipSpaceAndPlus(text), UINT64_MAX, value, true);
}

bool ReadNegativeDecimal(const char* text, int64_t* value) {
    if (*text != '-') {
        return false;
    }
    uint64_t magnitude = 0;
    if (!ReadDigits(text + 1, uint64_t{1} << 63, &magnitude)) {
        return false;
    }
    *value = magnitude == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(magnitude);
    return true;
}
