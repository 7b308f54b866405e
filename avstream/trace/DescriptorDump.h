// Dumps of the descriptor tables to the trace, depth first. IRQL: PASSIVE_LEVEL.
#pragma once

#include "kplat/KsMedia.h"

// The device descriptor, its dispatch and every filter descriptor it points to.
void TraceDeviceDescriptor(const char* text, const KSDEVICE_DESCRIPTOR* descriptor);
// One filter descriptor: dispatch, automation, categories, pins, nodes, connections.
void TraceFilterDescriptor(const char* text, const KSFILTER_DESCRIPTOR* descriptor);
