// The device driver's interface class and the file names applications open.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// Same layout as the platform's GUID.
struct KxGuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

#pragma pack(pop)

static_assert(sizeof(KxGuid) == 16);
static_assert(offsetof(KxGuid, Data1) == 0);
static_assert(offsetof(KxGuid, Data2) == 4);
static_assert(offsetof(KxGuid, Data3) == 6);
static_assert(offsetof(KxGuid, Data4) == 8);

// {5E2C7A40-93D1-4B6F-8E25-7C1A9F0B3D64}
inline constexpr KxGuid DeviceInterfaceGuid = {
    0x5E2C7A40, 0x93D1, 0x4B6F, {0x8E, 0x25, 0x7C, 0x1A, 0x9F, 0x0B, 0x3D, 0x64}};

constexpr bool operator==(const KxGuid& a, const KxGuid& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
        return false;
    }
    for (size_t i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return false;
        }
    }
    return true;
}

// Builds any aggregate with the GUID's four fields (such as the platform's GUID).
template <class Guid> constexpr Guid KxGuidAs(const KxGuid& g) {
    return Guid{g.Data1,
                g.Data2,
                g.Data3,
                {g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                 g.Data4[7]}};
}

// Reference string of the device interface; the device handle's file name is
// a backslash followed by it.
inline constexpr char16_t ConduixDeviceReferenceString[] = u"ConduixDevice";
inline constexpr char16_t ConduixDeviceFileName[] = u"\\ConduixDevice";
// Appended to the interface path to open the callback handle.
inline constexpr char16_t ConduixCallbackDeviceName[] = u"\\ConduixCallbackDevice";

// Lengths in characters, without the terminator.
inline constexpr size_t kConduixDeviceReferenceLength =
    sizeof(ConduixDeviceReferenceString) / sizeof(char16_t) - 1;
inline constexpr size_t kConduixDeviceFileNameLength =
    sizeof(ConduixDeviceFileName) / sizeof(char16_t) - 1;
inline constexpr size_t kConduixCallbackDeviceNameLength =
    sizeof(ConduixCallbackDeviceName) / sizeof(char16_t) - 1;

static_assert(kConduixDeviceReferenceLength == 13);
static_assert(kConduixDeviceFileNameLength == 14);
static_assert(kConduixCallbackDeviceNameLength == 22);
