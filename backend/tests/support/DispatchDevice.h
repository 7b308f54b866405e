// A device object without device I/O, with a capability record of the test's
// choosing, for the registration and dispatch rules.
#pragma once

#include <cstring>
#include <vector>

#include "ConduixUSBDevice.h"

class DispatchDevice : public ConduixUSBDevice {
  public:
    DispatchDevice() : ConduixUSBDevice(1) {}

    void Offer(uint32_t id) {
        std::lock_guard<KxLock> guard(_lock);
        SetCapability(_caps, id);
    }
    int32_t Message(const void*, void*, uint32_t, uint32_t*) override { return -1; }

    // A message of size bytes with id and the given byte at offset 15.
    static std::vector<uint8_t> Make(uint32_t id, uint32_t size, uint8_t key = 0) {
        std::vector<uint8_t> bytes(size < 16 ? 16 : size, 0);
        const MessageHeader header{size, id, 0};
        std::memcpy(bytes.data(), &header, sizeof(header));
        bytes[15] = key;
        return bytes;
    }
};

// Holds a DispatchDevice and lets go of it at the end of the scope.
struct DispatchDeviceHolder {
    DispatchDevice* device = new DispatchDevice();
    ~DispatchDeviceHolder() { device->Release(); }
    DispatchDevice* operator->() const { return device; }
};

// Counts the calls of a callback and keeps the last message's size.
struct CallCounter {
    int calls = 0;
    uint32_t lastSize = 0;
    static void KX_CONDUIX_CALL Count(void* context, const void* message) {
        auto* self = static_cast<CallCounter*>(context);
        ++self->calls;
        std::memcpy(&self->lastSize, message, sizeof(uint32_t));
    }
};
