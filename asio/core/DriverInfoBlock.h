// The driver's constant description: its product family, COM identity,
// registration texts, and channel counts and names.
#pragma once

#include <cstddef>
#include <cstdint>

#include <asio/IAsio.h>

inline constexpr int kDriverInfoNameSlots = 20;
inline constexpr int kDriverInfoNameLength = 128;

#pragma pack(push, 1)

struct DriverInfoBlock {
    uint32_t productId; // the family of this product id is served
    AsioGuid classId;   // COM class id, also accepted as the IASIO interface id
    char driverName[32];
    char16_t registryKeyName[32]; // key under "SOFTWARE\ASIO" holding the host preferences
    char16_t controlPanelCommand[256];
    char moduleFileName[64];
    char registrationName[64];
    char description[64];
    char threadingModel[64];
    char moduleName[64];
    char unregisterKeyName[64];
    uint32_t maxSampleRate;
    uint32_t inputChannels;
    char inputNames[kDriverInfoNameSlots][kDriverInfoNameLength];
    char sonarInputNames[kDriverInfoNameSlots][kDriverInfoNameLength];
    uint32_t outputChannels;
    char outputNames[kDriverInfoNameSlots][kDriverInfoNameLength];
    char sonarOutputNames[kDriverInfoNameSlots][kDriverInfoNameLength];
};

#pragma pack(pop)

static_assert(sizeof(DriverInfoBlock) == 11264);
static_assert(offsetof(DriverInfoBlock, classId) == 4);
static_assert(offsetof(DriverInfoBlock, driverName) == 20);
static_assert(offsetof(DriverInfoBlock, registryKeyName) == 52);
static_assert(offsetof(DriverInfoBlock, controlPanelCommand) == 116);
static_assert(offsetof(DriverInfoBlock, moduleFileName) == 628);
static_assert(offsetof(DriverInfoBlock, registrationName) == 692);
static_assert(offsetof(DriverInfoBlock, description) == 756);
static_assert(offsetof(DriverInfoBlock, threadingModel) == 820);
static_assert(offsetof(DriverInfoBlock, moduleName) == 884);
static_assert(offsetof(DriverInfoBlock, unregisterKeyName) == 948);
static_assert(offsetof(DriverInfoBlock, maxSampleRate) == 1012);
static_assert(offsetof(DriverInfoBlock, inputChannels) == 1016);
static_assert(offsetof(DriverInfoBlock, inputNames) == 1020);
static_assert(offsetof(DriverInfoBlock, sonarInputNames) == 3580);
static_assert(offsetof(DriverInfoBlock, outputChannels) == 6140);
static_assert(offsetof(DriverInfoBlock, outputNames) == 6144);
static_assert(offsetof(DriverInfoBlock, sonarOutputNames) == 8704);

// The one information block of this driver.
extern const DriverInfoBlock kDriverInfo;
