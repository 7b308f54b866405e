/*
 * Packs a product version into one 32-bit number and prints such a number as text.
 */
#include "ModuleVersion.h"

#include <cstdio>

uint32_t PackModuleVersion(uint32_t versionMs, uint32_t versionLs) {
    const uint32_t major = (versionMs >> 16) & 0xFF;
    const uint32_t minor = versionMs & 0xFF;
    const uint32_t build = (versionLs >> 16) & 0xFF;
    const uint32_t revision = versionLs & 0xFF;
    return major << 24 | (minor / 10) << 20 | (minor % 10) << 16 | build << 8 | (revision % 26);
}

void FormatModuleVersion(uint32_t version, char* out, uint32_t capacity) {
    if (capacity == 0) {
        return;
    }
    std::snprintf(out, capacity, "%d.%d%d.%d.%d", static_cast<int>(version >> 24),
                  static_cast<int>((version >> 20) & 0xF), static_cast<int>((version >> 16) & 0xF),
                  static_cast<int>((version >> 8) & 0xFF), static_cast<int>(static_cast<int8_t>(version & 0xFF)));
}
