#include "kxbridge/Win32Errors.h"

namespace kxbridge {

uint32_t Win32ErrorFromStatus(uint32_t status) {
    switch (status) {
    case 0xC0000017u: // STATUS_NO_MEMORY
        return 8;     // ERROR_NOT_ENOUGH_MEMORY
    case 0xC000009Au: // STATUS_INSUFFICIENT_RESOURCES
        return 1450;  // ERROR_NO_SYSTEM_RESOURCES
    case 0xC0000010u: // STATUS_INVALID_DEVICE_REQUEST
    case 0xC0000002u: // STATUS_NOT_IMPLEMENTED
        return 1;     // ERROR_INVALID_FUNCTION
    case 0xC000000Du: // STATUS_INVALID_PARAMETER
        return 87;    // ERROR_INVALID_PARAMETER
    case 0xC0000023u: // STATUS_BUFFER_TOO_SMALL
        return 122;   // ERROR_INSUFFICIENT_BUFFER
    case 0x80000005u: // STATUS_BUFFER_OVERFLOW
        return 234;   // ERROR_MORE_DATA
    case 0xC0000120u: // STATUS_CANCELLED
        return 995;   // ERROR_OPERATION_ABORTED
    case 0xC0000008u: // STATUS_INVALID_HANDLE
        return 6;     // ERROR_INVALID_HANDLE
    case 0xC0000022u: // STATUS_ACCESS_DENIED
    case 0xC0000056u: // STATUS_DELETE_PENDING
        return 5;     // ERROR_ACCESS_DENIED
    case 0xC000000Eu: // STATUS_NO_SUCH_DEVICE
    case 0xC0000034u: // STATUS_OBJECT_NAME_NOT_FOUND
        return 2;     // ERROR_FILE_NOT_FOUND
    case 0xC000003Au: // STATUS_OBJECT_PATH_NOT_FOUND
        return 3;     // ERROR_PATH_NOT_FOUND
    case 0xC00002B6u: // STATUS_DEVICE_REMOVED
    case 0xC000009Du: // STATUS_DEVICE_NOT_CONNECTED
        return 1167;  // ERROR_DEVICE_NOT_CONNECTED
    case 0xC00000A3u: // STATUS_DEVICE_NOT_READY
        return 21;    // ERROR_NOT_READY
    case 0xC0000184u: // STATUS_INVALID_DEVICE_STATE
        return 5023;  // ERROR_INVALID_STATE
    case 0xC00000B5u: // STATUS_IO_TIMEOUT
        return 121;   // ERROR_SEM_TIMEOUT
    case 0xC00000BBu: // STATUS_NOT_SUPPORTED
        return 50;    // ERROR_NOT_SUPPORTED
    default:
        return 317;   // ERROR_MR_MID_NOT_FOUND: no mapping
    }
}

} // namespace kxbridge
