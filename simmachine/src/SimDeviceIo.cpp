#include "simmachine/SimDeviceIo.h"

#include <chrono>
#include <cstring>

#include <kx/KxDeviceInterface.h>

#include "kxbridge/Win32Errors.h"

namespace simm {

uint32_t Win32ErrorFromNtStatus(NTSTATUS status) {
    return kxbridge::Win32ErrorFromStatus(static_cast<uint32_t>(status));
}

SimDeviceIo::SimDeviceIo(ksim::SimProcess& process) : _process(process) {}

SimDeviceIo::~SimDeviceIo() {
    std::map<DeviceIoHandle, std::shared_ptr<Handle>> handles;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        handles.swap(_handles);
    }
    for (auto& [value, handle] : handles) {
        if (handle->IsOpen()) {
            handle->Close();
        }
    }
}

void SimDeviceIo::AddDevice(const std::u16string& interfacePath, Device* device) {
    std::lock_guard<std::mutex> guard(_mutex);
    _devices[interfacePath] = device;
}

void SimDeviceIo::RemoveDevice(const std::u16string& interfacePath) {
    std::lock_guard<std::mutex> guard(_mutex);
    _devices.erase(interfacePath);
}

bool SimDeviceIo::Injected(uint32_t code, uint32_t* error) {
    const uint32_t call = _calls.fetch_add(1) + 1;
    if (call == _failAt.load()) {
        *error = _failError.load();
        return true;
    }
    if (code != 0 && code == _refusedCode.load()) {
        *error = _refusedError.load();
        return true;
    }
    return false;
}

DeviceIoHandle SimDeviceIo::Open(const char16_t* path, uint32_t* error) {
    *error = 0;
    if (Injected(0, error)) {
        return kInvalidDeviceIoHandle;
    }
    const std::u16string name(path);
    Device* device = nullptr;
    std::u16string rest;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        size_t matched = 0;
        for (auto& [prefix, candidate] : _devices) {
            if (prefix.size() > matched && name.compare(0, prefix.size(), prefix) == 0) {
                device = candidate;
                rest = name.substr(prefix.size());
                matched = prefix.size();
            }
        }
    }
    if (!device) {
        *error = 2; // ERROR_FILE_NOT_FOUND
        return kInvalidDeviceIoHandle;
    }
    NTSTATUS status = STATUS_SUCCESS;
    std::unique_ptr<Handle> handle = device->Open(_process, KxGuidAs<GUID>(DeviceInterfaceGuid),
                                                  ConduixDeviceReferenceString, rest, &status);
    if (!handle) {
        *error = Win32ErrorFromNtStatus(status == STATUS_SUCCESS ? STATUS_NO_SUCH_DEVICE : status);
        return kInvalidDeviceIoHandle;
    }
    std::lock_guard<std::mutex> guard(_mutex);
    const DeviceIoHandle value = _nextHandle;
    _nextHandle += 4;
    _handles[value] = std::shared_ptr<Handle>(std::move(handle));
    return value;
}

bool SimDeviceIo::Control(DeviceIoHandle value, uint32_t code, const void* input,
                          uint32_t inputSize, void* output, uint32_t outputSize,
                          uint32_t* bytesReturned, uint32_t* error) {
    *bytesReturned = 0;
    *error = 0;
    std::shared_ptr<Handle> handle;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        auto found = _handles.find(value);
        if (found != _handles.end()) {
            handle = found->second;
        }
    }
    if (!handle) {
        *error = 6; // ERROR_INVALID_HANDLE
        return false;
    }
    if (Injected(code, error)) {
        return false;
    }
    const IoResult result = handle->DeviceIoControl(code, input, inputSize, outputSize);
    const size_t copied = std::min<size_t>(result.output.size(), outputSize);
    if (output && copied > 0) {
        std::memcpy(output, result.output.data(), copied);
    }
    if (NT_SUCCESS(result.status)) {
        *bytesReturned = static_cast<uint32_t>(copied);
        return true;
    }
    *bytesReturned = result.status == STATUS_BUFFER_OVERFLOW ? static_cast<uint32_t>(copied) : 0;
    *error = Win32ErrorFromNtStatus(result.status);
    return false;
}

void SimDeviceIo::Close(DeviceIoHandle value) {
    std::shared_ptr<Handle> handle;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        auto found = _handles.find(value);
        if (found == _handles.end()) {
            return;
        }
        handle = found->second;
        _handles.erase(found);
        ++_closing;
    }
    // Requests still running on the handle keep it until they return.
    if (handle->IsOpen()) {
        handle->Close();
    }
    handle.reset();
    std::lock_guard<std::mutex> guard(_mutex);
    --_closing;
    _closed.notify_all();
}

bool SimDeviceIo::WaitUntilNoHandles(uint32_t ms) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _closed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return _handles.empty() && _closing == 0; });
}

size_t SimDeviceIo::OpenHandles() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _handles.size();
}

} // namespace simm
