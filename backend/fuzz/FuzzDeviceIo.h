// Device I/O for the backend's fuzzers: opens succeed, capabilities offer
// every id, and each KX_IOCTL_CALLBACK takes its answer from the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <kx/KxCapabilities.h>
#include <kx/KxIoctl.h>

#include "backend/IDeviceIo.h"

class FuzzDeviceIo : public IDeviceIo {
  public:
    void Feed(const uint8_t* data, size_t size) {
        _data = data;
        _size = size;
    }
    bool failOpens = false;

    DeviceIoHandle Open(const char16_t*, uint32_t* error) override {
        if (failOpens) {
            *error = 2;
            return kInvalidDeviceIoHandle;
        }
        *error = 0;
        return ++_next;
    }
    bool Control(DeviceIoHandle, uint32_t code, const void*, uint32_t, void* output,
                 uint32_t outputSize, uint32_t* returned, uint32_t* error) override;
    void Close(DeviceIoHandle) override {}

  private:
    const uint8_t* _data = nullptr;
    size_t _size = 0;
    DeviceIoHandle _next = 0x10;
};

// Callback answers: a byte of kind (0: a message follows, 1: a failure,
// 2: success without bytes), then for a message a 16-bit length and the bytes.
// The end of the input is the device going away.
inline bool FuzzDeviceIo::Control(DeviceIoHandle, uint32_t code, const void*, uint32_t,
                                  void* output, uint32_t outputSize, uint32_t* returned,
                                  uint32_t* error) {
    *returned = 0;
    *error = 0;
    if (code == KX_IOCTL_DEV_CAPS && outputSize >= sizeof(CapabilitiesRecord)) {
        CapabilitiesRecord caps = MakeCapabilitiesRecord();
        for (uint32_t i = 0; i < kCapabilitiesWordCount; ++i) {
            caps.words[i] = ~uint64_t{0}; // packed: no reference to a word
        }
        std::memcpy(output, &caps, sizeof caps);
        *returned = sizeof caps;
        return true;
    }
    if (code != KX_IOCTL_CALLBACK) {
        return true;
    }
    if (_size == 0) {
        *error = kWin32DeviceNotConnected;
        return false;
    }
    const uint8_t kind = _data[0] % 3;
    ++_data;
    --_size;
    if (kind == 1) {
        *error = 1;
        return false;
    }
    if (kind == 2 || _size < 2) {
        return true;
    }
    size_t length = _data[0] | (size_t{_data[1]} << 8);
    _data += 2;
    _size -= 2;
    length = length < _size ? length : _size;
    length = length < outputSize ? length : outputSize;
    std::memcpy(output, _data, length);
    _data += length;
    _size -= length;
    *returned = static_cast<uint32_t>(length);
    return true;
}
