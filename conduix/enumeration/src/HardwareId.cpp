#include "conduix/HardwareId.h"

namespace {

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    c = Upper(c);
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// The position of needle (exact case) in text[0, length), or length.
size_t Find(const char16_t* text, size_t length, const char16_t (&needle)[4]) {
    for (size_t i = 0; i + 3 <= length; ++i)
        if (text[i] == needle[0] && text[i + 1] == needle[1] && text[i + 2] == needle[2])
            return i;
    return length;
}

// A token "VID_xxxx" or "PID_xxxx" (prefix in any case, exactly four hex digits).
bool ReadIdToken(const char16_t* token, size_t length, const char16_t (&prefix)[5],
                 uint16_t* value) {
    if (length != 8)
        return false;
    for (size_t i = 0; i < 4; ++i)
        if (Upper(token[i]) != prefix[i])
            return false;
    uint16_t v = 0;
    for (size_t i = 4; i < 8; ++i) {
        const int digit = HexDigit(token[i]);
        if (digit < 0)
            return false;
        v = static_cast<uint16_t>(v << 4 | digit);
    }
    *value = v;
    return true;
}

} // namespace

UsbIds ParseUsbHardwareId(const char16_t* text, size_t length) {
    UsbIds ids;
    if (text == nullptr)
        return ids;
    for (size_t i = 0; i < length; ++i)
        if (text[i] == 0) {
            length = i;
            break;
        }
    size_t at = Find(text, length, u"USB");
    if (at == length)
        at = Find(text, length, u"usb");
    if (at == length)
        return ids;
    // After "USB" and its separator.
    size_t pos = at + 4;
    while (pos < length) {
        size_t end = pos;
        while (end < length && text[end] != u'&' && text[end] != u'#')
            ++end;
        uint16_t value = 0;
        if (ReadIdToken(text + pos, end - pos, u"VID_", &value))
            ids.vendorId = value;
        else if (ReadIdToken(text + pos, end - pos, u"PID_", &value))
            ids.productId = value;
        pos = end + 1;
    }
    return ids;
}

bool IsAcceptedVendor(uint16_t vendorId) { return vendorId == 0x3A7C || vendorId == 0x3B2D; }

namespace {

struct ProductName {
    uint16_t productId;
    const char16_t* name;
};

constexpr ProductName kProductNames[] = {
    {0x9646, u"Brennor"},      {0x9653, u"Brennor Max"},  {0x9641, u"Calvex Deck"},
    {0x9648, u"Calvex Deck"},  {0x9642, u"Calvex Frame"}, {0x9649, u"Calvex Frame"},
    {0x9644, u"Calvex Lite"},  {0x964A, u"Calvex Lite"},  {0x9647, u"Drossin"},
    {0x964B, u"Drossin Air"},  {0x964E, u"Ferrant 10"},   {0x964F, u"Ferrant 20"},
    {0x9651, u"Ferrant 30"},   {0x9656, u"Gandry"},       {0x9657, u"Gandry Low"},
    {0xA374, u"Gandry Dark"},
};

} // namespace

const char16_t* ProductNameFor(uint16_t productId) {
    for (const ProductName& entry : kProductNames)
        if (entry.productId == productId)
            return entry.name;
    return nullptr;
}
