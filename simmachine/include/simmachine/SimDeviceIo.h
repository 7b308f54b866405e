// The backend's device I/O on the simulated machine: interface paths name
// devices, handles are those of one simulated process, and each request's
// NTSTATUS reaches the caller as the Win32 error the I/O manager makes of it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "backend/IDeviceIo.h"
#include "ksim/Process.h"
#include "simmachine/Machine.h"

namespace simm {

// The Win32 error for a failed NTSTATUS, as the system converts it.
uint32_t Win32ErrorFromNtStatus(NTSTATUS status);

class SimDeviceIo : public IDeviceIo {
  public:
    explicit SimDeviceIo(ksim::SimProcess& process);
    ~SimDeviceIo() override; // closes what is still open

    // Opening interfacePath, or that path followed by more, reaches device with
    // the file name "\ConduixDevice" and the rest of the path.
    void AddDevice(const std::u16string& interfacePath, Device* device);
    void RemoveDevice(const std::u16string& interfacePath);

    DeviceIoHandle Open(const char16_t* path, uint32_t* error) override;
    bool Control(DeviceIoHandle handle, uint32_t code, const void* input, uint32_t inputSize,
                 void* output, uint32_t outputSize, uint32_t* bytesReturned,
                 uint32_t* error) override;
    void Close(DeviceIoHandle handle) override;

    size_t OpenHandles() const;
    // Waits (bounded) until every handle is closed, as a thread finishing a
    // close on its own does; true when none is open.
    bool WaitUntilNoHandles(uint32_t ms);
    // Calls of Open and Control so far; the one numbered failAt (from 1) fails
    // with failError, so that a test can make each step fail in turn.
    uint32_t Calls() const { return _calls.load(); }
    void FailCall(uint32_t failAt, uint32_t failError = 31) {
        _failError = failError;
        _failAt = failAt;
    }
    // Every request of this code fails with error (0: none does).
    void RefuseCode(uint32_t code, uint32_t error) {
        _refusedError = error;
        _refusedCode = code;
    }

  private:
    bool Injected(uint32_t code, uint32_t* error);

    ksim::SimProcess& _process;
    mutable std::mutex _mutex; // guards _devices, _handles, _nextHandle
    std::condition_variable _closed;
    std::map<std::u16string, Device*> _devices;
    std::map<DeviceIoHandle, std::shared_ptr<Handle>> _handles;
    DeviceIoHandle _nextHandle = 0x100;
    uint32_t _closing = 0; // closes under way
    std::atomic<uint32_t> _calls{0};
    std::atomic<uint32_t> _failAt{0};
    std::atomic<uint32_t> _failError{0};
    std::atomic<uint32_t> _refusedCode{0};
    std::atomic<uint32_t> _refusedError{0};
};

// The instance the backend of a native test binary uses (BackendDeviceIo).
// Null until a test installs one.
void InstallBackendDeviceIo(IDeviceIo* io);

} // namespace simm
