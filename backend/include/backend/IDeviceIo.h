// The backend's port to the device driver: open a path, synchronous device
// I/O control, close. Win32 errors are reported as the system gives them.
#pragma once

#include <cstdint>

using DeviceIoHandle = uintptr_t;
inline constexpr DeviceIoHandle kInvalidDeviceIoHandle = ~DeviceIoHandle{0};

// Win32 error codes the backend tells apart.
inline constexpr uint32_t kWin32FileNotFound = 2;
inline constexpr uint32_t kWin32AccessDenied = 5;
inline constexpr uint32_t kWin32InvalidHandle = 6;
inline constexpr uint32_t kWin32NotEnoughMemory = 8;
inline constexpr uint32_t kWin32NotReady = 21;
inline constexpr uint32_t kWin32GenFailure = 31;
inline constexpr uint32_t kWin32DeviceNotExist = 55;
inline constexpr uint32_t kWin32OperationAborted = 995;
inline constexpr uint32_t kWin32DeviceNotConnected = 1167;

class IDeviceIo {
  public:
    virtual ~IDeviceIo() = default;
    // Opens path (terminated UTF-16) for reading and writing, shared both ways.
    // The invalid handle and the Win32 error on failure.
    virtual DeviceIoHandle Open(const char16_t* path, uint32_t* error) = 0;
    // Synchronous device I/O control. True with the byte count; false with the
    // Win32 error.
    virtual bool Control(DeviceIoHandle handle, uint32_t code, const void* input,
                         uint32_t inputSize, void* output, uint32_t outputSize,
                         uint32_t* bytesReturned, uint32_t* error) = 0;
    virtual void Close(DeviceIoHandle handle) = 0;
};

// The device I/O of this build: the system's in the libraries, a simulated
// one in native tests (chosen at link time).
IDeviceIo& BackendDeviceIo();
