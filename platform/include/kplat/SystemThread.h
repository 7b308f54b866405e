// System threads, object references and process ids.
#pragma once

#include "kplat/Dispatcher.h"

typedef void KSTART_ROUTINE(PVOID StartContext);
typedef KSTART_ROUTINE* PKSTART_ROUTINE;

typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

#define OBJ_KERNEL_HANDLE 0x00000200L
#define InitializeObjectAttributes(p, n, a, r, s)                                                  \
    do {                                                                                           \
        (p)->Length = sizeof(OBJECT_ATTRIBUTES);                                                   \
        (p)->RootDirectory = (r);                                                                  \
        (p)->Attributes = (a);                                                                     \
        (p)->ObjectName = (n);                                                                     \
        (p)->SecurityDescriptor = (s);                                                             \
        (p)->SecurityQualityOfService = NULL;                                                      \
    } while (0)

typedef struct _CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
} CLIENT_ID, *PCLIENT_ID;

#define THREAD_ALL_ACCESS 0x001FFFFFu
#define SYNCHRONIZE 0x00100000u

KPLAT_API POBJECT_TYPE* PsThreadType;

KPLAT_API NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess,
                                        POBJECT_ATTRIBUTES ObjectAttributes, HANDLE ProcessHandle,
                                        PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                                        PVOID StartContext);
// Never returns to the caller.
KPLAT_API [[noreturn]] void PsTerminateSystemThread(NTSTATUS ExitStatus);
KPLAT_API NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess,
                                             POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                             PVOID* Object, PVOID HandleInformation);
#define ObDereferenceObject(o) ObfDereferenceObject(o)
KPLAT_API LONG_PTR ObfDereferenceObject(PVOID Object);
KPLAT_API NTSTATUS ZwClose(HANDLE Handle);

KPLAT_API HANDLE PsGetCurrentProcessId(void);
KPLAT_API HANDLE PsGetCurrentThreadId(void);
KPLAT_API PEPROCESS PsGetCurrentProcess(void);
KPLAT_API PKTHREAD KeGetCurrentThread(void);
