// Makes the next non-throwing allocations of this program fail, to reach the
// code paths of a full memory.
#pragma once

void FailNextAllocations(int count);
