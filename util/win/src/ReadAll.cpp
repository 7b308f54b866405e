/*
 * Copies a KxFile, from its window start to its end, into a KxBuffer chunk by chunk. A file found
 * closed is opened read-only and closed again on the way out; one already open gets its former
 * position back.
 */
#include "kxutil/KxReadAll.h"

#include "kxutil/KxStatus.h"

namespace {

constexpr uint64_t kChunkSize = 4096;
constexpr int32_t kOriginWindowStart = 1;

} // namespace

int32_t ReadAll(KxFile& file, KxBuffer& buffer)
{
    if (!buffer.IsFixed()) {
        buffer.Restart();
    }
    bool openedHere = false;
    if (!file.IsOpen()) {
        int32_t status = file.Open(true, false, false);
        if (status < 0) {
            return status;
        }
        openedHere = true;
    }
    int64_t formerPosition = file.Seek(0, kOriginWindowStart);
    // The status decides, not the returned value: a former position before the window start is
    // itself negative.
    if (file.GetStatus() < 0) {
        int32_t status = file.GetStatus();
        if (openedHere) {
            file.Close();
        }
        return status;
    }

    int32_t status = kKxStatusSuccess;
    uint8_t chunk[kChunkSize];
    for (;;) {
        uint64_t n = file.Read(chunk, sizeof chunk);
        if (file.GetStatus() < 0) {
            status = file.GetStatus();
            break;
        }
        if (n == 0) {
            break;
        }
        // A fixed buffer takes no bytes here, so it succeeds only with an empty file.
        if (buffer.IsFixed() || !buffer.Append(chunk, n)) {
            status = kKxStatusOutOfMemory;
            break;
        }
    }

    if (openedHere) {
        file.Close();
    } else {
        file.Seek(formerPosition, kOriginWindowStart);
    }
    return status;
}
