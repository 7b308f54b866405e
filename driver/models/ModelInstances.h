// The bases the model template is built on; each of its source files instantiates the
// members it defines for every one of them.
#pragma once

#include "ModelDevice.h"
#include "midi/MidiUsbDevice.h"

#define KX_MODEL_BASES(X) X(AudioDeviceBase) X(MidiUsbDevice)
