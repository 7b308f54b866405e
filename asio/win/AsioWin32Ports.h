// The Win32 implementations of the ASIO driver's ports: the device-access
// library loaded by full path, the multimedia timer, timeGetTime and the
// performance counter, the host's module name and debugger output, the
// registry, stdio dump files and CreateProcessW. One set per process; every
// port may be used by several driver objects at once.
#pragma once

#include <string>

#include "AsioPorts.h"

AsioDriverPorts Win32AsioPorts();

// Where the device-access library is loaded from: the common application-data
// folder followed by "\Harrowen\Conduix\Conduix64.dll"; empty when the
// folder cannot be had.
std::wstring AsioConduixLibraryPath();
