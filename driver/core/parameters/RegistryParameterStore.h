// The driver's Parameters registry key, opened for every access.
#pragma once

#include "parameters/ParameterStore.h"

class RegistryParameterStore final : public ParameterStore {
  public:
    NTSTATUS Read(PCWSTR name, ULONG* value) override;
    NTSTATUS Write(PCWSTR name, ULONG value) override;
};
