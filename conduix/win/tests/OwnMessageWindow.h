// This process's message-only window of a class, among every process's: tests of the
// same prefix make and destroy windows of the class at the same time.
#pragma once

#include <windows.h>

// Null when this process has none.
HWND OwnMessageWindow(const wchar_t* className);
