#include "kxutil/KxDebugPrint.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include <windows.h>

namespace {

// This module's formatting area, one caller at a time.
std::mutex gAreaLock;
char gArea[kKxDebugAreaSize];

void PrintFormatted(const char* format, va_list args)
{
    if (!format) {
        return;
    }
    std::lock_guard<std::mutex> hold(gAreaLock);
    // Cuts a longer text to the area and always terminates it.
    if (std::vsnprintf(gArea, sizeof gArea, format, args) < 0) {
        return;
    }
    gArea[sizeof gArea - 1] = 0;
    OutputDebugStringA(gArea);
}

} // namespace

void DebugPrint(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintFormatted(format, args);
    va_end(args);
}

void DebugPrintEx(uint8_t quiet, const char* format, ...)
{
    if (quiet != 0) {
        return;
    }
    va_list args;
    va_start(args, format);
    PrintFormatted(format, args);
    va_end(args);
}
