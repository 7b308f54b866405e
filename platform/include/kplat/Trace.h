// Driver tracing: silent unless the platform enables it.
#pragma once

#include "kplat/KernelTypes.h"

#define TRACE_LEVEL_NONE 0
#define TRACE_LEVEL_CRITICAL 1
#define TRACE_LEVEL_ERROR 2
#define TRACE_LEVEL_WARNING 3
#define TRACE_LEVEL_INFORMATION 4
#define TRACE_LEVEL_VERBOSE 5

KPLAT_API void KplatTraceInit(PDRIVER_OBJECT DriverObject, PCUNICODE_STRING RegistryPath);
KPLAT_API void KplatTraceCleanup(PDRIVER_OBJECT DriverObject);
KPLAT_API BOOLEAN KplatTraceEnabled(ULONG Level);
KPLAT_API void KplatTraceWrite(ULONG Level, const char* Function, const char* Format, ...)
    __attribute__((format(printf, 3, 4)));

#define KPLAT_TRACE(level, ...)                                                                    \
    do {                                                                                           \
        if (KplatTraceEnabled(level))                                                              \
            KplatTraceWrite((level), __func__, __VA_ARGS__);                                       \
    } while (0)
#define KPLAT_TRACE_ERROR(...) KPLAT_TRACE(TRACE_LEVEL_ERROR, __VA_ARGS__)
#define KPLAT_TRACE_WARNING(...) KPLAT_TRACE(TRACE_LEVEL_WARNING, __VA_ARGS__)
#define KPLAT_TRACE_INFO(...) KPLAT_TRACE(TRACE_LEVEL_INFORMATION, __VA_ARGS__)
#define KPLAT_TRACE_VERBOSE(...) KPLAT_TRACE(TRACE_LEVEL_VERBOSE, __VA_ARGS__)
