// The configured backend name and the library file it names.
#pragma once

#include "kxutil/KxString.h"

inline constexpr uint32_t kBackendNameMaxLength = 64;

// 1 to 64 of A-Z, a-z, 0-9, '_', '-' and '.', without "..": a plain file name
// that stays in its folder.
bool IsValidBackendName(const KxString& name);

// name followed by "64.dll".
KxString BackendFileName(const KxString& name);
