/*
 * Holds the one body of the empty routine that ScopeMarker's destructor calls.
 */
#include "primitives/ScopeMarker.h"

void DoNothing() {}
