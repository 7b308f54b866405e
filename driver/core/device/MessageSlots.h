// Lookup of the message operation that serves an id.
#pragma once

#include "device/UsbDeviceRoot.h"

using MessageOperation = NTSTATUS (UsbDeviceRoot::*)(KX_MESSAGE_OPERATION_ARGS);
using AvsmOperation = NTSTATUS (UsbDeviceRoot::*)(KX_AVSM_OPERATION_ARGS);

// Null for an id without a message operation.
MessageOperation FindMessageOperation(ULONG id);
// Null for an id that is not an AVStream message.
AvsmOperation FindAvsmOperation(ULONG id);
