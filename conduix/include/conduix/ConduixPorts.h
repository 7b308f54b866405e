// The device-access library's ports to the system: the configuration text,
// the device tree that enumeration reads, the hot-plug monitor, the backend
// loader and the library's own version. The libraries link the Win32 ones;
// test flavours and native tests link their own.
#pragma once

#include <cstdint>

#include <kx/KxConduixRecords.h>

#include "conduix/DeviceTree.h"
#include "conduix/HotPlugMonitor.h"

#include "kxutil/KxBuffer.h"
#include "kxutil/KxString.h"

// The configuration file's bytes.
class IConfigurationSource {
  public:
    virtual ~IConfigurationSource() = default;
    // 0 with the whole text, or the file status (-400 to -421).
    virtual int32_t Read(KxBuffer& text) = 0;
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
    IDeviceTree* devices;
    IHotPlugMonitor* monitor;
    IModuleLoader* loader;
    IVersionSource* version;
};

// The ports of this build.
ConduixPorts& GetConduixPorts();
