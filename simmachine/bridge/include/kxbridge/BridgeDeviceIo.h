// The backend's device I/O over a device server: handles are the server's, each
// request one round trip that stays pending as long as the driver keeps it (a parked
// callback request waits until it is completed, or until its handle is closed, which
// cancels it). Statuses reach the caller as the Win32 errors the system makes of
// them. A reply naming a buffer the driver mapped into this process carries the
// server's address; it is handed on as the address of the same memory here.
#pragma once

#include "backend/IDeviceIo.h"
#include "kxbridge/BridgeClient.h"

namespace kxbridge {

class BridgeDeviceIo : public IDeviceIo {
  public:
    explicit BridgeDeviceIo(BridgeClient& client) : _client(client) {}

    DeviceIoHandle Open(const char16_t* path, uint32_t* error) override;
    bool Control(DeviceIoHandle handle, uint32_t code, const void* input, uint32_t inputSize,
                 void* output, uint32_t outputSize, uint32_t* bytesReturned,
                 uint32_t* error) override;
    void Close(DeviceIoHandle handle) override;

  private:
    // Rewrites a shared-buffer reply's address into this side's mapping; false when
    // that memory cannot be mapped here.
    bool TranslateReply(void* output, uint32_t returned);

    BridgeClient& _client;
};

} // namespace kxbridge
