/*
 * Sends printf-style trace text to Event Tracing for Windows as string events. Two providers are
 * registered, but KxTrace asks and writes to the main one alone. A handle slot holds 0 before
 * registration, after a failed one and after unregistration, and tracing does nothing while the
 * main slot is 0.
 */
#include "kxutil/KxTrace.h"

#include <windows.h>

#include <evntprov.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "kxutil/KxTraceProviders.h"

namespace {

// Registration handles, written at load and unload only.
std::atomic<REGHANDLE> g_main{0};
std::atomic<REGHANDLE> g_detail{0};

void Register(const GUID& guid, std::atomic<REGHANDLE>& slot) {
    REGHANDLE handle = 0;
    if (EventRegister(&guid, nullptr, nullptr, &handle) == ERROR_SUCCESS) {
        slot.store(handle);
    }
}

void Unregister(std::atomic<REGHANDLE>& slot) {
    // Swapping in 0 hands the handle to one caller, so a repeated call finds 0 and does not
    // unregister twice.
    const REGHANDLE handle = slot.exchange(0);
    if (handle != 0) {
        EventUnregister(handle);
    }
}

} // namespace

void KxTraceRegister() {
    Register(kKxTraceProviderMain, g_main);
    Register(kKxTraceProviderDetail, g_detail);
}

void KxTraceUnregister() {
    Unregister(g_detail);
    Unregister(g_main);
}

bool KxTraceEnabled(KxTraceLevel level) {
    const REGHANDLE handle = g_main.load();
    return handle != 0 && EventProviderEnabled(handle, static_cast<UCHAR>(level), 0);
}

void KxTrace(KxTraceLevel level, const char* format, ...) {
    if (!KxTraceEnabled(level)) {
        return;
    }
    // Longer text is cut to 1023 bytes and a terminator. UTF-8 never yields more UTF-16 units than
    // it has bytes, so 1024 units are enough below.
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    wchar_t wide[1024];
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 1024);
    if (n <= 0) {
        return;
    }
    EventWriteString(g_main.load(), static_cast<UCHAR>(level), 0, wide);
}
