// Reads a whole file, or its window, into a buffer.
#pragma once

#include <cstdint>

#include "kxutil/KxBuffer.h"
#include "kxutil/KxFile.h"

// Unless the buffer is fixed it starts anew at its initial size. A closed file
// is opened read-only and closed again; an open one is read from its window
// start and left at its former position. A fixed buffer takes no bytes (-404
// for a non-empty file); a buffer that cannot grow keeps what was read (-404).
int32_t ReadAll(KxFile& file, KxBuffer& buffer);
