#include "kxbridge/BridgeDeviceIo.h"

#include <cstring>

#include <kx/KxIoctl.h>
#include <kx/KxMessages.h>

#include "kxbridge/Win32Errors.h"

namespace kxbridge {

namespace {

constexpr uint32_t kWin32InvalidParameter = 87;
constexpr uint32_t kStatusBufferOverflow = 0x80000005u;

// Errors, and the warning of a reply cut short (the system fails that call too).
bool IsFailure(uint32_t status) {
    return (status & 0xC0000000u) == 0xC0000000u || status == kStatusBufferOverflow;
}

} // namespace

DeviceIoHandle BridgeDeviceIo::Open(const char16_t* path, uint32_t* error) {
    *error = 0;
    if (path == nullptr) {
        *error = kWin32InvalidParameter;
        return kInvalidDeviceIoHandle;
    }
    uint32_t handle = 0;
    const uint32_t status = _client.Open(path, &handle);
    if (status != kStatusSuccess || handle == 0) {
        *error = Win32ErrorFromStatus(status == kStatusSuccess ? kStatusNoSuchDevice : status);
        return kInvalidDeviceIoHandle;
    }
    return static_cast<DeviceIoHandle>(handle);
}

bool BridgeDeviceIo::Control(DeviceIoHandle handle, uint32_t code, const void* input,
                             uint32_t inputSize, void* output, uint32_t outputSize,
                             uint32_t* bytesReturned, uint32_t* error) {
    *bytesReturned = 0;
    *error = 0;
    if (handle == kInvalidDeviceIoHandle || handle > UINT32_MAX) {
        *error = kWin32InvalidHandle;
        return false;
    }
    if ((inputSize != 0 && input == nullptr) || (outputSize != 0 && output == nullptr) ||
        outputSize > kMaxIoLength || inputSize > kMaxIoLength) {
        *error = kWin32InvalidParameter;
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(input);
    const IoReply reply = _client.Ioctl(static_cast<uint32_t>(handle), code,
                                        std::vector<uint8_t>(bytes, bytes + inputSize), outputSize);
    const uint32_t copied =
        static_cast<uint32_t>(reply.output.size() < outputSize ? reply.output.size() : outputSize);
    if (copied > 0)
        std::memcpy(output, reply.output.data(), copied);
    if (IsFailure(reply.status)) {
        *bytesReturned = reply.status == kStatusBufferOverflow ? copied : 0;
        *error = Win32ErrorFromStatus(reply.status);
        return false;
    }
    if (code == KX_IOCTL_MESSAGE && !TranslateReply(output, copied)) {
        *error = kWin32GenFailure;
        return false;
    }
    *bytesReturned = copied;
    return true;
}

bool BridgeDeviceIo::TranslateReply(void* output, uint32_t returned) {
    SharedBufferReply reply;
    if (returned < sizeof(reply))
        return true;
    std::memcpy(&reply, output, sizeof(reply));
    if (reply.header.id != IM_ASIO_GET_SHARED_BUFFER && reply.header.id != IM_GET_DRIVER_DASHBOARD)
        return true;
    if (reply.address == 0)
        return true;
    void* here = _client.MapServerAddress(reply.address, reply.size);
    if (here == nullptr)
        return false;
    reply.address = reinterpret_cast<uintptr_t>(here);
    std::memcpy(output, &reply, sizeof(reply));
    return true;
}

void BridgeDeviceIo::Close(DeviceIoHandle handle) {
    if (handle != kInvalidDeviceIoHandle && handle <= UINT32_MAX)
        _client.Close(static_cast<uint32_t>(handle));
}

} // namespace kxbridge
