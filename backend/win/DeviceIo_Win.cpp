#include "DeviceIo_Win.h"

#include <windows.h>

static_assert(sizeof(wchar_t) == sizeof(char16_t));
static_assert(sizeof(HANDLE) == sizeof(DeviceIoHandle));

DeviceIoHandle DeviceIo_Win::Open(const char16_t* path, uint32_t* error) {
    HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(path), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return kInvalidDeviceIoHandle;
    }
    *error = 0;
    return reinterpret_cast<DeviceIoHandle>(handle);
}

bool DeviceIo_Win::Control(DeviceIoHandle handle, uint32_t code, const void* input,
                           uint32_t inputSize, void* output, uint32_t outputSize,
                           uint32_t* bytesReturned, uint32_t* error) {
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(reinterpret_cast<HANDLE>(handle), code, const_cast<void*>(input),
                                    inputSize, output, outputSize, &returned, nullptr);
    *bytesReturned = returned;
    *error = ok ? 0 : GetLastError();
    return ok != FALSE;
}

void DeviceIo_Win::Close(DeviceIoHandle handle) {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

IDeviceIo& BackendDeviceIo() {
    // Never destroyed: device objects may outlive static destruction.
    static DeviceIo_Win* io = new DeviceIo_Win();
    return *io;
}
