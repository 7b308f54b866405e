// The kernel part of the platform layer: everything below the framework.
#pragma once

#include "kplat/KernelTypes.h"
#include "kplat/NtStatus.h"
#include "kplat/Irql.h"
#include "kplat/SpinLock.h"
#include "kplat/Dispatcher.h"
#include "kplat/Dpc.h"
#include "kplat/Interlocked.h"
#include "kplat/Pool.h"
#include "kplat/Rtl.h"
#include "kplat/SystemThread.h"
#include "kplat/Mdl.h"
#include "kplat/Guarded.h"
#include "kplat/Trace.h"
#include "kplat/IoManager.h"

typedef NTSTATUS DRIVER_INITIALIZE(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
typedef DRIVER_INITIALIZE* PDRIVER_INITIALIZE;
