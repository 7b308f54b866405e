// Statuses of the file and buffer operations. They share the signed 32-bit
// result type of the device-access library's exports.
#pragma once

#include <cstdint>

inline constexpr int32_t kKxStatusSuccess = 0;
inline constexpr int32_t kKxStatusNotFound = -400;
inline constexpr int32_t kKxStatusAccessDenied = -401; // also busy, locked or write-protected
inline constexpr int32_t kKxStatusAlreadyExists = -402;
inline constexpr int32_t kKxStatusDiskFull = -403;
inline constexpr int32_t kKxStatusOutOfMemory = -404;
inline constexpr int32_t kKxStatusReadFault = -405;
inline constexpr int32_t kKxStatusWriteFault = -406;
// -407 is never produced.
inline constexpr int32_t kKxStatusOpenFailed = -408;
inline constexpr int32_t kKxStatusTooManyOpenFiles = -409;
inline constexpr int32_t kKxStatusSeekError = -410;
// -411 and -412 are never produced.
inline constexpr int32_t kKxStatusInvalidHandle = -413; // also any operation on a closed file
inline constexpr int32_t kKxStatusNotSameDevice = -414;
inline constexpr int32_t kKxStatusDeviceNotReady = -415;
// -416 is never produced.
inline constexpr int32_t kKxStatusBadPath = -417;
inline constexpr int32_t kKxStatusCorrupt = -418;
inline constexpr int32_t kKxStatusDirectoryNotEmpty = -419;
// -420 is never produced.
inline constexpr int32_t kKxStatusOtherError = -421;

// True for the statuses that the file layer can report.
constexpr bool IsKxFileStatus(int32_t status) {
    switch (status) {
    case kKxStatusSuccess:
    case kKxStatusNotFound:
    case kKxStatusAccessDenied:
    case kKxStatusAlreadyExists:
    case kKxStatusDiskFull:
    case kKxStatusOutOfMemory:
    case kKxStatusReadFault:
    case kKxStatusWriteFault:
    case kKxStatusOpenFailed:
    case kKxStatusTooManyOpenFiles:
    case kKxStatusSeekError:
    case kKxStatusInvalidHandle:
    case kKxStatusNotSameDevice:
    case kKxStatusDeviceNotReady:
    case kKxStatusBadPath:
    case kKxStatusCorrupt:
    case kKxStatusDirectoryNotEmpty:
    case kKxStatusOtherError:
        return true;
    default:
        return false;
    }
}
