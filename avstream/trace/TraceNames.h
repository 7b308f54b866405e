// Readable names of kernel-streaming values for traces.
#pragma once

#include "kplat/KsMedia.h"

// "KSSTATE_STOP" .. "KSSTATE_RUN", "Unknown" for any other value.
const char* KsStateName(ULONG state);
// The traced results' names; "*** Unknown status ***" for the others.
const char* KsStatusName(NTSTATUS status);

// A GUID as text: its name when it is a known format, node, category or set GUID.
struct KxGuidText {
    char text[40];
};
// The name of a known GUID, else null.
const char* KxKnownGuidName(const GUID& guid);
// The name, "GUID_NULL", or the digits {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.
const char* KxGuidName(const GUID& guid, KxGuidText* scratch);
