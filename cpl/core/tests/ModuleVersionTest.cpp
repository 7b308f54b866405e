/*
 * Checks that a version given as two 32-bit halves is packed into one byte per part and printed
 * again from the packed value.
 */
#include <string>

#include <gtest/gtest.h>

#include "ModuleVersion.h"

namespace {

struct VersionCase {
    uint16_t major, minor, build, revision;
    uint32_t packed;
    const char* text;
};

TEST(ModuleVersion, PacksAndPrints) {
    // The minor part is packed as two decimal digits, so 10 becomes 0x10 and 23 becomes 0x23.
    // Parts above 255 lose their high byte, as 0x1FF becomes 0xFF. The revision is then taken
    // modulo 26: 27 gives 1, 26 gives 0, and 0x119 is first cut to 0x19, which is 25 and stays.
    const VersionCase cases[] = {
        {2, 0, 0, 0, 0x02000000, "2.00.0.0"},
        {2, 10, 3, 1, 0x02100301, "2.10.3.1"},
        {1, 23, 200, 27, 0x0123C801, "1.23.200.1"},
        {3, 5, 1, 26, 0x03050100, "3.05.1.0"},
        {0x102, 0x109, 0x1FF, 0x119, 0x0209FF19, "2.09.255.25"},
    };
    for (const VersionCase& c : cases) {
        const uint32_t ms = uint32_t{c.major} << 16 | c.minor;
        const uint32_t ls = uint32_t{c.build} << 16 | c.revision;
        const uint32_t packed = PackModuleVersion(ms, ls);
        EXPECT_EQ(packed, c.packed) << c.text;
        char text[kModuleVersionTextChars];
        FormatModuleVersion(packed, text, sizeof(text));
        EXPECT_EQ(std::string(text), c.text);
    }
}

TEST(ModuleVersion, NoVersionPrintsZeros) {
    char text[kModuleVersionTextChars];
    FormatModuleVersion(0, text, sizeof(text));
    EXPECT_EQ(std::string(text), "0.00.0.0");
}

} // namespace
