#include <type_traits>

#include <windows.h>

#include "kxutil/KxFile.h"
#include "kxutil/KxStatus.h"
#include "kxutil/KxWin32Status.h"

static_assert(std::is_same_v<KxHandle, HANDLE>);

int64_t GetHandleFileSize(KxHandle handle, int32_t* status)
{
    auto report = [status](int32_t value, int64_t size) {
        if (status) {
            *status = value;
        }
        return size;
    };
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        return report(kKxStatusInvalidHandle, -1);
    }
    // A read-only handle refuses the flush with ERROR_ACCESS_DENIED; it has no
    // buffered writes, so its size is already right.
    if (!FlushFileBuffers(handle) && GetLastError() != ERROR_ACCESS_DENIED) {
        return report(StatusOfFailedWin32Call(), -1);
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size)) {
        return report(StatusOfFailedWin32Call(), -1);
    }
    return report(kKxStatusSuccess, size.QuadPart);
}
