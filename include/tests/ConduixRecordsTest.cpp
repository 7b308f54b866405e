/*
 * Checks the packing of a four-part version into 32 bits, the place of two info fields inside the
 * device descriptor, and the order of the export name tables. The tests are independent and work
 * on expected values written out as numbers.
 */
#include <kx/KxConduixApi.h>
#include <kx/KxConduixRecords.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct VersionCase {
    uint16_t major, minor, build, revision;
    PackedVersion packed;
};

TEST(PackedVersionTest, PacksEachPartInItsField) {
    const VersionCase cases[] = {
        {2, 0, 0, 3, 0x02000063u},
        {0, 0, 0, 0, 0u},
        {1, 23, 4, 26, 0x01230400u},  // revision 26 packs no letter
        {1, 23, 4, 27, 0x01230461u},  // 27 packs 'a'
        {1, 0, 0, 25, 0x01000079u},   // 25 packs 'y'
        {0x1FF, 0x163, 0x2AB, 0, 0xFF990000u | (0xABu << 8)}, // only the low 8 bits of each part
        {3, 99, 255, 1, 0x0399FF61u},
    };
    for (const VersionCase& c : cases) {
        EXPECT_EQ(PackVersion(c.major, c.minor, c.build, c.revision), c.packed)
            << c.major << "." << c.minor << "." << c.build << "." << c.revision;
    }
}

TEST(ConduixRecordsTest, FieldsOfTheInfoLieWhereTheDescriptorPlacesThem) {
    ConduixDeviceDescriptor d{};
    d.info.id = 0x11223344u;
    d.info.productId = 0xA467u;
    uint8_t bytes[sizeof(d)];
    std::memcpy(bytes, &d, sizeof(d));
    const uint8_t id[4] = {0x44, 0x33, 0x22, 0x11};
    const uint8_t pid[4] = {0x67, 0xA4, 0, 0};
    // The info's id sits at byte 516 of the descriptor and productId 8 bytes later, both
    // little-endian.
    EXPECT_EQ(std::memcmp(bytes + 516, id, 4), 0);
    EXPECT_EQ(std::memcmp(bytes + 524, pid, 4), 0);
}

TEST(ConduixApiTest, ExportNamesFollowTheirOrdinals) {
    // Ordinals 1-12 are the names in alphabetical order.
    for (size_t i = 1; i < sizeof(kConduixApiNames) / sizeof(kConduixApiNames[0]); ++i) {
        EXPECT_LT(std::strcmp(kConduixApiNames[i - 1], kConduixApiNames[i]), 0) << i;
    }
    // Index 8 holds ordinal 9, since ordinals start at 1.
    EXPECT_STREQ(kConduixApiNames[8], "ConduixInit");
    EXPECT_STREQ(kConduixBackendApiNames[10], "ConduixBackendDeviceControl");
}

} // namespace
