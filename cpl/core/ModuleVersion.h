// The applet's version text: the product version packed into 32 bits, then
// printed as major.minor-tens minor-units.build.revision.
#pragma once

#include <cstdint>

// From the fixed version record's product version words (most and least
// significant); each part is the low 8 bits of its 16-bit half.
uint32_t PackModuleVersion(uint32_t versionMs, uint32_t versionLs);

inline constexpr uint32_t kModuleVersionTextChars = 32;
// "%d.%d%d.%d.%d"; 0 gives "0.00.0.0".
void FormatModuleVersion(uint32_t version, char* out, uint32_t capacity);
