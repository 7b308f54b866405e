// Printable names of the framework's device power states, for traces.
#pragma once

#include "kplat/Kmdf.h"

const char* PowerStateName(WDF_POWER_DEVICE_STATE state);
