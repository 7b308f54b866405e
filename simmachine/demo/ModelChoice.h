// The demo's choice of model: a product id of the model table or a group name.
#pragma once

#include <cstdint>
#include <string>

#include "ModelRecord.h"

namespace demo {

// "0xA361", "A361", "a361", "DeviceA361", "964E": the record of that product id, or of the
// group's first product id; null with *error set for anything else.
const ModelRecord* ChooseModel(const std::string& text, std::string* error);

// "A361" for DeviceA361.
std::string GroupName(const ModelRecord& record);

// One line per group: its name, product ids, channels and sample size.
std::string ModelList();

} // namespace demo
