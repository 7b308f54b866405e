// The whole platform layer: the kernel routines and the driver framework.
#pragma once

#include "kplat/Wdm.h"
#include "kplat/WdfObject.h"
#include "kplat/WdfDriver.h"
#include "kplat/WdfFileObject.h"
#include "kplat/WdfDevice.h"
#include "kplat/WdfPowerPolicy.h"
#include "kplat/WdfMemory.h"
#include "kplat/WdfQueue.h"
#include "kplat/WdfRequest.h"
#include "kplat/WdfIoTarget.h"
#include "kplat/WdfUsb.h"
#include "kplat/WdfUsbPipe.h"
