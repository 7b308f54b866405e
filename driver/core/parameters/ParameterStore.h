// Where the driver's REG_DWORD settings live. Read leaves *value unchanged on failure.
#pragma once

#include "kplat/Wdm.h"

class ParameterStore {
  public:
    virtual ~ParameterStore() = default;
    // STATUS_SUCCESS, STATUS_OBJECT_NAME_NOT_FOUND when the value is missing, or the failure.
    virtual NTSTATUS Read(PCWSTR name, ULONG* value) = 0;
    // Creates the value when missing.
    virtual NTSTATUS Write(PCWSTR name, ULONG value) = 0;
};
