// Run-time library routines.
#include <atomic>
#include "SimInternal.h"

namespace {

// Implements memory comparison, counted-string and version routines. String lengths are in bytes,
// so they are converted to characters before indexing. The equality and prefix tests build on
// RtlCompareUnicodeString, which folds case one character at a time. Copy and append stay within
// MaximumLength and add a terminator only if it fits, so callers must go by Length.
size_t Chars(PCUNICODE_STRING s) { return s->Length / sizeof(WCHAR); }

} // namespace

KPLAT_API SIZE_T RtlCompareMemory(const void* a, const void* b, SIZE_T length) {
    auto pa = static_cast<const UCHAR*>(a);
    auto pb = static_cast<const UCHAR*>(b);
    SIZE_T i = 0;
    while (i < length && pa[i] == pb[i])
        ++i;
    // The count of equal leading bytes; it equals length only when the blocks match throughout.
    return i;
}

KPLAT_API void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
    size_t n = 0;
    if (source)
        while (source[n])
            ++n;
    // The text is not copied, so source must outlive destination. For u"abc", Length is 6 and
    // MaximumLength 8; a null source gives zero for both.
    destination->Buffer = const_cast<PWCH>(source);
    destination->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    destination->MaximumLength = source ? static_cast<USHORT>((n + 1) * sizeof(WCHAR)) : 0;
}

KPLAT_API WCHAR RtlUpcaseUnicodeChar(WCHAR c) {
    if (c >= u'a' && c <= u'z')
        return static_cast<WCHAR>(c - 32);
    // Latin-1 small letters lie 32 above their capitals. 0xF7 is the division sign and has no
    // case; 0xFF is left alone because its capital is outside Latin-1.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<WCHAR>(c - 32);
    return c;
}

KPLAT_API LONG RtlCompareUnicodeString(PCUNICODE_STRING s1, PCUNICODE_STRING s2,
                                       BOOLEAN caseInsensitive) {
    size_t n1 = Chars(s1), n2 = Chars(s2);
    size_t n = n1 < n2 ? n1 : n2;
    for (size_t i = 0; i < n; ++i) {
        WCHAR a = s1->Buffer[i], b = s2->Buffer[i];
        if (caseInsensitive) {
            a = RtlUpcaseUnicodeChar(a);
            b = RtlUpcaseUnicodeChar(b);
        }
        if (a != b)
            return static_cast<LONG>(a) - static_cast<LONG>(b);
    }
    // With equal common parts the shorter string sorts first.
    return static_cast<LONG>(n1) - static_cast<LONG>(n2);
}

KPLAT_API BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING s1, PCUNICODE_STRING s2,
                                        BOOLEAN caseInsensitive) {
    return s1->Length == s2->Length && RtlCompareUnicodeString(s1, s2, caseInsensitive) == 0;
}

KPLAT_API BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING prefix, PCUNICODE_STRING s,
                                         BOOLEAN caseInsensitive) {
    if (prefix->Length > s->Length)
        return FALSE;
    // A view of the first prefix->Length bytes of s, so equal lengths are compared and nothing is
    // copied.
    UNICODE_STRING head{prefix->Length, prefix->Length, s->Buffer};
    return RtlCompareUnicodeString(prefix, &head, caseInsensitive) == 0;
}

KPLAT_API void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
    if (!source) {
        destination->Length = 0;
        return;
    }
    USHORT n = source->Length < destination->MaximumLength ? source->Length
                                                           : destination->MaximumLength;
    // Keeps a character from being cut in half: with 7 bytes of room and a longer source, 6 are
    // copied and no terminator is added.
    n = static_cast<USHORT>(n & ~1u);
    memcpy(destination->Buffer, source->Buffer, n);
    destination->Length = n;
    if (n + sizeof(WCHAR) <= destination->MaximumLength)
        destination->Buffer[n / sizeof(WCHAR)] = 0;
}

KPLAT_API NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination,
                                                  PCUNICODE_STRING source) {
    // The sum is computed as int, so it cannot wrap at 65536. When the text does not fit,
    // destination is left unchanged.
    if (destination->Length + source->Length > destination->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(reinterpret_cast<UCHAR*>(destination->Buffer) + destination->Length, source->Buffer,
           source->Length);
    destination->Length = static_cast<USHORT>(destination->Length + source->Length);
    if (destination->Length + sizeof(WCHAR) <= destination->MaximumLength)
        destination->Buffer[destination->Length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

namespace ksim::detail {
std::atomic<ULONG> g_osMajor{10}, g_osMinor{0}, g_osBuild{19045};
} // namespace ksim::detail

KPLAT_API NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW info) {
    info->dwMajorVersion = ksim::detail::g_osMajor;
    info->dwMinorVersion = ksim::detail::g_osMinor;
    info->dwBuildNumber = ksim::detail::g_osBuild;
    info->dwPlatformId = 2;
    info->szCSDVersion[0] = 0;
    return STATUS_SUCCESS;
}
