// Folders of the machine.
#pragma once

#include <cstdint>

#include "kxutil/KxString.h"

// The machine-wide application-data folder, created when missing, without a
// trailing backslash. -400 and the empty text when the system cannot tell it.
int32_t GetCommonAppDataPath(KxString& out);
