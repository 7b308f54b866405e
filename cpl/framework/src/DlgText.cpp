/*
 * Converts text for dialog controls: carriage returns are added before line feeds or dropped from
 * them, and decimal numbers are parsed and formatted. The functions share no state, and bad input
 * or a short buffer shows in the return value.
 */
#include "kxdlg/DlgText.h"

#include "kxdlg/KxDlgStatus.h"

std::u16string ExpandLineFeeds(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        if (c == u'\n') {
            out.push_back(u'\r');
        }
        out.push_back(c);
    }
    return out;
}

int32_t CopyFoldedText(std::string_view text, char* buffer, uint32_t* length)
{
    if (!length) {
        return KX_DLG_NO_MEMORY;
    }
    // Counts the text before folding, plus the terminator: "a\r\nb" asks for 5 although folding
    // writes only 4 with the terminator. The status uses the same count, so a buffer of 4 still
    // returns KX_DLG_NO_MEMORY.
    uint64_t needed = static_cast<uint64_t>(text.size()) + 1;
    uint32_t given = *length;
    if (buffer && given > 0) {
        uint32_t room = given - 1;
        uint32_t out = 0;
        for (size_t i = 0; i < text.size() && out < room; ++i) {
            // Only a carriage return directly before a line feed is dropped; a lone one is copied.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                continue;
            }
            buffer[out++] = text[i];
        }
        buffer[out] = 0;
    }
    *length = needed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(needed);
    return given < needed ? KX_DLG_NO_MEMORY : KX_DLG_OK;
}

namespace {

bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

bool ParseEditNumber(std::u16string_view text, int32_t* value)
{
    size_t i = 0;
    size_t end = text.size();
    while (i < end && IsBlank(text[i])) {
        ++i;
    }
    while (end > i && IsBlank(text[end - 1])) {
        --end;
    }
    bool negative = false;
    if (i < end && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == end) {
        return false;
    }
    int64_t magnitude = 0;
    for (; i < end; ++i) {
        if (text[i] < u'0' || text[i] > u'9') {
            return false;
        }
        magnitude = magnitude * 10 + (text[i] - u'0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        // The bound lets 2147483648 through because it is valid after a minus sign; the check on
        // signedValue rejects it without one.
        if (magnitude > static_cast<int64_t>(INT32_MAX) + 1) {
            return false;
        }
    }
    int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT32_MAX) {
        return false;
    }
    if (value) {
        *value = static_cast<int32_t>(signedValue);
    }
    return true;
}

std::u16string FormatEditNumber(int32_t value)
{
    // Widened first, since INT32_MIN cannot be negated in 32 bits.
    int64_t v = value;
    bool negative = v < 0;
    if (negative) {
        v = -v;
    }
    char16_t digits[12];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v);
    std::u16string out;
    if (negative) {
        out.push_back(u'-');
    }
    while (n) {
        out.push_back(digits[--n]);
    }
    return out;
}
