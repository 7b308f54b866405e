/*
 * Checks the device interface GUID byte by byte, its conversion to another struct of the same
 * shape, and the device name strings. User-mode and kernel code find the device by these values,
 * so the expected ones are spelled out here.
 */
#include <kx/KxDeviceInterface.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(DeviceInterfaceGuidTest, HasTheRegistryByteOrder) {
    // {5E2C7A40-93D1-4B6F-8E25-7C1A9F0B3D64}, the first three fields little-endian.
    const uint8_t expected[16] = {0x40, 0x7A, 0x2C, 0x5E, 0xD1, 0x93, 0x6F, 0x4B,
                                  0x8E, 0x25, 0x7C, 0x1A, 0x9F, 0x0B, 0x3D, 0x64};
    uint8_t bytes[16];
    std::memcpy(bytes, &DeviceInterfaceGuid, sizeof(bytes));
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof(bytes)), 0);
}

TEST(DeviceInterfaceGuidTest, ConvertsToAnotherGuidAggregate) {
    struct OtherGuid {
        uint32_t Data1;
        uint16_t Data2;
        uint16_t Data3;
        uint8_t Data4[8];
    };
    constexpr OtherGuid g = KxGuidAs<OtherGuid>(DeviceInterfaceGuid);
    // Evaluated at compile time, which also proves that the conversion works in constant
    // expressions.
    static_assert(g.Data1 == 0x5E2C7A40 && g.Data2 == 0x93D1 && g.Data3 == 0x4B6F &&
                  g.Data4[7] == 0x64);
    KxGuid changed = DeviceInterfaceGuid;
    // Flips one bit in the very last byte, so a comparison that stopped early would still report
    // equality.
    changed.Data4[7] ^= 1;
    EXPECT_FALSE(changed == DeviceInterfaceGuid);
    EXPECT_TRUE(DeviceInterfaceGuid == DeviceInterfaceGuid);
}

TEST(FileNamesTest, AreTheReferenceStrings) {
    EXPECT_EQ(std::u16string(ConduixDeviceReferenceString), u"ConduixDevice");
    // The file name is the reference string behind one backslash.
    EXPECT_EQ(std::u16string(ConduixDeviceFileName),
              u"\\" + std::u16string(ConduixDeviceReferenceString));
    EXPECT_EQ(std::u16string(ConduixCallbackDeviceName), u"\\ConduixCallbackDevice");
}

} // namespace
