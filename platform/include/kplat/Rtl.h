// Run-time library: memory and counted-string helpers.
#pragma once

#include <cstring>

#include "kplat/NtStatus.h"

#define RtlZeroMemory(dst, len) memset((dst), 0, (len))
#define RtlFillMemory(dst, len, fill) memset((dst), (fill), (len))
#define RtlCopyMemory(dst, src, len) memcpy((dst), (src), (len))
#define RtlMoveMemory(dst, src, len) memmove((dst), (src), (len))
#define RtlEqualMemory(a, b, len) (memcmp((a), (b), (len)) == 0)
KPLAT_API SIZE_T RtlCompareMemory(const void* Source1, const void* Source2, SIZE_T Length);

KPLAT_API void RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
KPLAT_API LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                                       BOOLEAN CaseInSensitive);
KPLAT_API BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                                        BOOLEAN CaseInSensitive);
KPLAT_API BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                                         BOOLEAN CaseInSensitive);
KPLAT_API void RtlCopyUnicodeString(PUNICODE_STRING DestinationString,
                                    PCUNICODE_STRING SourceString);
KPLAT_API NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination,
                                                  PCUNICODE_STRING Source);
KPLAT_API WCHAR RtlUpcaseUnicodeChar(WCHAR SourceCharacter);

typedef struct _RTL_OSVERSIONINFOW {
    ULONG dwOSVersionInfoSize;
    ULONG dwMajorVersion;
    ULONG dwMinorVersion;
    ULONG dwBuildNumber;
    ULONG dwPlatformId;
    WCHAR szCSDVersion[128];
} RTL_OSVERSIONINFOW, *PRTL_OSVERSIONINFOW;
KPLAT_API NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation);
