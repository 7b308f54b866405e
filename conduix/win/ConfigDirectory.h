// The configuration folder: the common application-data folder, then
// "Harrowen\Conduix\".
#pragma once

#include <cstdint>

#include "kxutil/KxString.h"

inline constexpr char kConduixConfigFileName[] = "KxConfigConduix2_5.json";

// -400 when the common application-data folder cannot be had.
int32_t GetConfigDirectory(KxString& out);
