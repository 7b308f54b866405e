// Software tracing of the user-mode libraries. Silent unless a trace session
// enables the module's providers (Windows) or KX_TRACE is set (native builds,
// to standard error).
#pragma once

#include <cstdint>

enum class KxTraceLevel : uint8_t { Error = 2, Warning = 3, Info = 4, Verbose = 5 };

// Registers the module's two providers; called once when the module loads.
void KxTraceRegister();
// Unregisters them; called when the module unloads.
void KxTraceUnregister();
bool KxTraceEnabled(KxTraceLevel level);
void KxTrace(KxTraceLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
