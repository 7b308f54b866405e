// The device-access library's ports to the system: the configuration text,
// the present devices, the backend loader and the library's own version. The
// libraries link the Win32 ones; native tests link their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kx/KxConduixRecords.h>

#include "kxutil/KxBuffer.h"
#include "kxutil/KxString.h"

// The configuration file's bytes.
class IConfigurationSource {
  public:
    virtual ~IConfigurationSource() = default;
    // 0 with the whole text, or the file status (-400 to -421).
    virtual int32_t Read(KxBuffer& text) = 0;
};

// A device present on the machine, as enumeration finds it.
struct PresentDevice {
    uint32_t vendorId = 0;
    uint32_t productId = 0;
    uint32_t devInst = 0;
    std::u16string productName;
    std::u16string usbInterfacePath;
    std::u16string functionInterfacePath;
};

class IDeviceSource {
  public:
    virtual ~IDeviceSource() = default;
    virtual std::vector<PresentDevice> PresentDevices() = 0;
};

// Loads backend libraries by file name ("Name64.dll") from the places the
// library searches, and binds their exports.
class IModuleLoader {
  public:
    virtual ~IModuleLoader() = default;
    // The module, or null with the system's error.
    virtual void* Load(const KxString& fileName, uint32_t* error) = 0;
    virtual void* Symbol(void* module, const char* name) = 0;
    virtual void Free(void* module) = 0;
};

class IVersionSource {
  public:
    virtual ~IVersionSource() = default;
    // The product version of the library's own file; 0 when it has none.
    virtual PackedVersion Query() = 0;
};

struct ConduixPorts {
    IConfigurationSource* configuration;
    IDeviceSource* devices;
    IModuleLoader* loader;
    IVersionSource* version;
};

// The ports of this build.
ConduixPorts& GetConduixPorts();
