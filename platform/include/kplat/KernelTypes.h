// Basic kernel types of the platform layer, sized as on 64-bit Windows.
#pragma once

#include <cstddef>
#include <cstdint>

#define KPLAT_API extern "C"

#ifndef NULL
#define NULL nullptr
#endif
#ifndef VOID
#define VOID void
#endif
#define IN
#define OUT
#define OPTIONAL
#define _In_
#define _Out_
#define _Inout_
#define _In_opt_
#define _Out_opt_
#define UNREFERENCED_PARAMETER(p) ((void)(p))

typedef void* PVOID;
typedef const void* PCVOID;
typedef unsigned char UCHAR, *PUCHAR, BYTE, *PBYTE;
typedef signed char CHAR, *PCHAR;
typedef char16_t WCHAR, *PWCH, *PWSTR;
typedef const char16_t *PCWCH, *PCWSTR;
typedef const char* PCSTR;
typedef uint16_t USHORT, *PUSHORT, WORD;
typedef int16_t SHORT;
typedef uint32_t ULONG, *PULONG, DWORD;
typedef int32_t LONG, *PLONG, NTSTATUS;
typedef uint64_t ULONGLONG, *PULONGLONG, ULONG64;
typedef int64_t LONGLONG, *PLONGLONG, LONG64;
typedef uintptr_t ULONG_PTR, *PULONG_PTR, SIZE_T, *PSIZE_T;
typedef intptr_t LONG_PTR;
typedef UCHAR BOOLEAN, *PBOOLEAN;
typedef PVOID HANDLE, *PHANDLE;
typedef ULONG ACCESS_MASK;

#define HandleToULong(h) ((ULONG)(ULONG_PTR)(h))
#define ULongToHandle(v) ((HANDLE)(ULONG_PTR)(v))

#define TRUE 1
#define FALSE 0

typedef union _LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef struct _LIST_ENTRY {
    struct _LIST_ENTRY* Flink;
    struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

typedef struct _GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
} GUID, *PGUID;
typedef const GUID* LPCGUID;
typedef const GUID& REFGUID;

inline bool IsEqualGUID(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}

typedef struct _UNICODE_STRING {
    USHORT Length;        // bytes, without a terminator
    USHORT MaximumLength; // bytes
    PWCH Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

// A text literal of the platform's WCHAR: wide (L"") on Windows, char16_t (u"") here.
#if defined(KPLAT_WINDOWS_KERNEL)
#define KPLAT_TEXT(s) L##s
#else
#define KPLAT_TEXT(s) u##s
#endif

// A text literal (KPLAT_TEXT) as a counted string.
#define RTL_CONSTANT_STRING(s)                                                                     \
    UNICODE_STRING {                                                                               \
        (USHORT)(sizeof(s) - sizeof((s)[0])), (USHORT)sizeof(s), const_cast<PWCH>(s)               \
    }
#define DECLARE_CONST_UNICODE_STRING(name, s) const UNICODE_STRING name = RTL_CONSTANT_STRING(s)
#define DECLARE_UNICODE_STRING_SIZE(name, chars)                                                   \
    WCHAR name##_buffer[chars];                                                                    \
    UNICODE_STRING name = {0, (USHORT)sizeof(name##_buffer), name##_buffer}

#define FIELD_OFFSET(type, field) offsetof(type, field)
#define CONTAINING_RECORD(address, type, field)                                                    \
    ((type*)((PUCHAR)(address) - offsetof(type, field)))
#define ARRAYSIZE(a) (sizeof(a) / sizeof((a)[0]))
#define RTL_NUMBER_OF(a) ARRAYSIZE(a)

typedef enum _MODE { KernelMode, UserMode, MaximumMode } MODE, KPROCESSOR_MODE;

typedef enum _KWAIT_REASON { Executive = 0, UserRequest = 6 } KWAIT_REASON;

typedef enum _POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 } POOL_TYPE;

typedef enum _DEVICE_POWER_STATE {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0,
    PowerDeviceD1,
    PowerDeviceD2,
    PowerDeviceD3,
    PowerDeviceMaximum
} DEVICE_POWER_STATE;

// Driver and device objects are declared with the I/O manager (kplat/IoManager.h).
typedef struct _DRIVER_OBJECT DRIVER_OBJECT, *PDRIVER_OBJECT;
typedef struct _DEVICE_OBJECT DEVICE_OBJECT, *PDEVICE_OBJECT;

typedef struct _KPROCESS* PEPROCESS;
typedef struct _KTHREAD* PKTHREAD;
typedef struct _KTHREAD* PETHREAD;
typedef struct _FILE_OBJECT* PFILE_OBJECT;
typedef struct _IRP* PIRP;
typedef struct _OBJECT_TYPE* POBJECT_TYPE;
