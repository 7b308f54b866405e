// Diagnostic text for the debugger. Each module that links the utility library
// formats into its own 16 KB area; its calls are serialised, so each text
// reaches the debugger whole. Texts beyond 16383 characters are cut there.
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr uint32_t kKxDebugAreaSize = 16384;

void DebugPrint(const char* format, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)));
// Does nothing, not even the formatting, when quiet is not 0.
void DebugPrintEx(uint8_t quiet, const char* format, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)));
