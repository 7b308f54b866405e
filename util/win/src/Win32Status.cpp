/*
 * Maps Win32 error codes onto the library's own status values, many to one. StatusFromWin32Error
 * is a plain table and can return success; StatusOfFailedWin32Call feeds it the thread's last
 * error and never reports success. Call the latter straight after the failing call, before another
 * system call can replace that error.
 */
#include "kxutil/KxWin32Status.h"

#include <windows.h>

#include "kxutil/KxStatus.h"

int32_t StatusFromWin32Error(uint32_t error)
{
    switch (error) {
    case ERROR_SUCCESS:
    // Reaching the end of a file is not a failure: the caller sees it as a short or empty read.
    case ERROR_HANDLE_EOF:
        return kKxStatusSuccess;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return kKxStatusNotFound;
    // Sharing conflicts, locks and busy drives share one status with missing rights, so a caller
    // cannot tell a file in use from a forbidden one.
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_NOT_DOS_DISK:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CANNOT_MAKE:
    case ERROR_DRIVE_LOCKED:
    case ERROR_PATH_BUSY:
    case ERROR_BUSY:
    case ERROR_NO_MEDIA_IN_DRIVE:
        return kKxStatusAccessDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return kKxStatusAlreadyExists;
    case ERROR_HANDLE_DISK_FULL:
        return kKxStatusDiskFull;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return kKxStatusOutOfMemory;
    case ERROR_READ_FAULT:
        return kKxStatusReadFault;
    case ERROR_WRITE_FAULT:
        return kKxStatusWriteFault;
    case ERROR_OPEN_FAILED:
        return kKxStatusOpenFailed;
    case ERROR_TOO_MANY_OPEN_FILES:
        return kKxStatusTooManyOpenFiles;
    case ERROR_SEEK:
    case ERROR_NEGATIVE_SEEK:
    case ERROR_SEEK_ON_DEVICE:
        return kKxStatusSeekError;
    case ERROR_INVALID_HANDLE:
        return kKxStatusInvalidHandle;
    case ERROR_NOT_SAME_DEVICE:
        return kKxStatusNotSameDevice;
    case ERROR_NOT_READY:
        return kKxStatusDeviceNotReady;
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_UNIT:
    case ERROR_BAD_NETPATH:
    // Despite its name, this is the system's error for a file name that is too long.
    case ERROR_BUFFER_OVERFLOW:
    case ERROR_INVALID_NAME:
    case ERROR_DIR_NOT_ROOT:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_META_EXPANSION_TOO_LONG:
    case ERROR_DIRECTORY:
        return kKxStatusBadPath;
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_UNRECOGNIZED_VOLUME:
    case ERROR_FILE_INVALID:
    case ERROR_FILE_CORRUPT:
    case ERROR_DISK_CORRUPT:
        return kKxStatusCorrupt;
    case ERROR_DIR_NOT_EMPTY:
        return kKxStatusDirectoryNotEmpty;
    default:
        return kKxStatusOtherError;
    }
}

int32_t StatusOfFailedWin32Call()
{
    int32_t status = StatusFromWin32Error(GetLastError());
    // A last error of 0 or ERROR_HANDLE_EOF maps to success, which would hide the failure the
    // caller has already seen.
    return status < 0 ? status : kKxStatusOtherError;
}
