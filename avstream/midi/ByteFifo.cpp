#include "midi/ByteFifo.h"

namespace {

ULONG CopyOut(const ByteFifo* fifo, ULONG from, UCHAR* out, ULONG count) {
    const ULONG first = count < fifo->size - from ? count : fifo->size - from;
    RtlCopyMemory(out, fifo->data + from, first);
    RtlCopyMemory(out + first, fifo->data, count - first);
    return count;
}

} // namespace

void ByteFifoInit(ByteFifo* fifo, UCHAR* data, ULONG size) {
    fifo->data = data;
    fifo->size = size;
    ByteFifoReset(fifo);
}

ULONG ByteFifoFill(const ByteFifo* fifo) { return ULONG(fifo->bytesWritten - fifo->bytesRead); }

ULONG ByteFifoRoom(const ByteFifo* fifo) { return fifo->size - ByteFifoFill(fifo); }

ULONG ByteFifoPeek(const ByteFifo* fifo, UCHAR* out, ULONG count) {
    const ULONG fill = ByteFifoFill(fifo);
    return CopyOut(fifo, fifo->readPos, out, count < fill ? count : fill);
}

ULONG ByteFifoRead(ByteFifo* fifo, UCHAR* out, ULONG count) {
    const ULONG n = ByteFifoPeek(fifo, out, count);
    fifo->readPos = (fifo->readPos + n) % fifo->size;
    fifo->bytesRead += n;
    return n;
}

ULONG ByteFifoWrite(ByteFifo* fifo, const UCHAR* in, ULONG count) {
    const ULONG room = ByteFifoRoom(fifo);
    const ULONG n = count < room ? count : room;
    const ULONG first = n < fifo->size - fifo->writePos ? n : fifo->size - fifo->writePos;
    RtlCopyMemory(fifo->data + fifo->writePos, in, first);
    RtlCopyMemory(fifo->data, in + first, n - first);
    fifo->writePos = (fifo->writePos + n) % fifo->size;
    fifo->bytesWritten += n;
    return n;
}

void ByteFifoReset(ByteFifo* fifo) {
    fifo->readPos = 0;
    fifo->writePos = 0;
    fifo->bytesRead = 0;
    fifo->bytesWritten = 0;
}
