// The backend's device I/O on Win32: CreateFileW, DeviceIoControl, CloseHandle.
#pragma once

#include "backend/IDeviceIo.h"

class DeviceIo_Win : public IDeviceIo {
  public:
    DeviceIoHandle Open(const char16_t* path, uint32_t* error) override;
    bool Control(DeviceIoHandle handle, uint32_t code, const void* input, uint32_t inputSize,
                 void* output, uint32_t outputSize, uint32_t* bytesReturned,
                 uint32_t* error) override;
    void Close(DeviceIoHandle handle) override;
};
