// A circular byte queue over a caller's buffer. Not locked: its owner serialises access.
// IRQL: any.
#pragma once

#include "kplat/Wdm.h"

struct ByteFifo {
    UCHAR* data;
    ULONG size;
    ULONG readPos;
    ULONG writePos;
    ULONG64 bytesRead;
    ULONG64 bytesWritten;
};

void ByteFifoInit(ByteFifo* fifo, UCHAR* data, ULONG size);
ULONG ByteFifoFill(const ByteFifo* fifo);
ULONG ByteFifoRoom(const ByteFifo* fifo);
// Copies up to count bytes (at most the fill) out; Read consumes them, Peek does not.
ULONG ByteFifoRead(ByteFifo* fifo, UCHAR* out, ULONG count);
ULONG ByteFifoPeek(const ByteFifo* fifo, UCHAR* out, ULONG count);
// Copies up to count bytes (at most the free room) in.
ULONG ByteFifoWrite(ByteFifo* fifo, const UCHAR* in, ULONG count);
void ByteFifoReset(ByteFifo* fifo);
