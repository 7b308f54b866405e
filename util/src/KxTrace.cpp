/*
 * Writes formatted trace lines to stderr if KX_TRACE exists in the environment, whatever its
 * value; the level is not looked at.
 */
#include "kxutil/KxTrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void KxTraceRegister() {}

void KxTraceUnregister() {}

bool KxTraceEnabled(KxTraceLevel) {
    // Looked up once, at the first call, so later changes to the variable have no effect.
    static const bool enabled = std::getenv("KX_TRACE") != nullptr;
    return enabled;
}

void KxTrace(KxTraceLevel level, const char* format, ...) {
    if (!KxTraceEnabled(level)) {
        return;
    }
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", text);
}
