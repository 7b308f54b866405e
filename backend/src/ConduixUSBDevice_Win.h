// The device object that talks to the device driver: the device handle, the
// callback handle and the requests, all through the device I/O port.
#pragma once

#include <atomic>

#include "backend/IDeviceIo.h"

#include "ConduixUSBDevice.h"

class ConduixUSBDevice_Win : public ConduixUSBDevice {
  public:
    ConduixUSBDevice_Win(IDeviceIo& io, uint32_t id);

    int32_t Init(const ConduixDeviceDescriptor& descriptor) override;
    int32_t Close() override;
    int32_t GetDevCaps(void* buffer, uint32_t size) override;
    int32_t GetAppId(uint32_t* appId) override;
    int32_t Message(const void* request, void* reply, uint32_t replySize,
                    uint32_t* returned) override;
    int32_t RegisterCallback(ConduixCallback function, void* context, uint32_t type,
                             uint32_t key) override;
    int32_t SurpriseRemoval() override;
    int32_t WaitCallback() override;
    int32_t WakeCallback() override;
    int32_t DeviceControl(uint32_t code, const void* input, uint32_t inputSize, void* output,
                          uint32_t outputSize, uint32_t* returned) override;

    bool IsOpen() const { return _deviceHandle.load() != kInvalidDeviceIoHandle; }

  protected:
    ~ConduixUSBDevice_Win() override;

    bool CanWaitCallbacks() override;
    void ForceWaitEnd() override;
    void OnCallbackThreadEnd(bool closeHere, bool abandoned) override;

  private:
    // One synchronous request on handle; false with the Win32 error, traced.
    bool Control(DeviceIoHandle handle, uint32_t code, const void* input, uint32_t inputSize,
                 void* output, uint32_t outputSize, uint32_t* returned, uint32_t* error);
    void CloseDeviceHandle();
    void CloseCallbackHandle();
    // Acts on one received callback message; false when the loop ends.
    bool HandleCallbackMessage(SimpleMessage& message);

    IDeviceIo& _io;
    std::atomic<DeviceIoHandle> _deviceHandle{kInvalidDeviceIoHandle};
    std::atomic<DeviceIoHandle> _callbackHandle{kInvalidDeviceIoHandle};
    // The device handle while the callback channel is live.
    std::atomic<DeviceIoHandle> _channelHandle{kInvalidDeviceIoHandle};
    std::atomic<uint32_t> _failureTraces{0}; // rate limit of the callback loop's traces
};

// True for the errors of a device that is gone or a handle that is closed.
bool IsRemovalError(uint32_t error);
