// Makes a started device ready to stream when its model has not done so at start: selects
// the configuration and setting 1 of both streaming interfaces, records their endpoints and
// isochronous pipes, and allocates the transfers. Does nothing for a device whose transfers
// are allocated already. Runs on the test's thread (PASSIVE_LEVEL).
#pragma once

#include "simmachine/usb/DeviceLayouts.h"

class AudioDeviceBase;

namespace session {

// STATUS_SUCCESS, or the first failing step's status.
long PrepareStreaming(AudioDeviceBase& device, const simm::DeviceLayout& layout);

} // namespace session
