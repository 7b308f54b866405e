// Counts of the isochronous packets of a stream, for the periodic trace of the average
// frames per packet that some models keep. The processing owner only.
#pragma once

#include "kplat/KernelTypes.h"

struct ModelPacketCounters {
    ULONG inPackets = 0;
    ULONG inFrames = 0;
    ULONG outPackets = 0;
    ULONG outFrames = 0;
};
