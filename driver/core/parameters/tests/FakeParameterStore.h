// An in-memory parameter store with switchable failures.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "parameters/ParameterStore.h"

class FakeParameterStore final : public ParameterStore {
  public:
    NTSTATUS Read(PCWSTR name, ULONG* value) override {
        auto it = values.find(name);
        if (it == values.end())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        *value = it->second;
        return STATUS_SUCCESS;
    }
    NTSTATUS Write(PCWSTR name, ULONG value) override {
        writes.push_back(name);
        if (failingWrites.count(name) != 0)
            return STATUS_ACCESS_DENIED;
        values[name] = value;
        return STATUS_SUCCESS;
    }

    std::map<std::u16string, ULONG> values;
    std::set<std::u16string> failingWrites;
    std::vector<std::u16string> writes;
};
