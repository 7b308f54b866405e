// The audio device base: the dispatch-side operations of the message protocol. Its
// message operations still reject; a model serves a message by overriding the message
// operation with a forwarder to the implementation operation here.
#pragma once

#include "device/UsbDeviceRoot.h"

class AudioDeviceBase : public UsbDeviceRoot {
  public:
    explicit AudioDeviceBase(WDFDEVICE device) : UsbDeviceRoot(device) {}

    NTSTATUS ValidateMessageHeader(WDFREQUEST request) override;
    NTSTATUS OnAvsmMessage(KX_AVSM_OPERATION_ARGS) override;
    NTSTATUS OnMessage(KX_MESSAGE_OPERATION_ARGS) override;
    NTSTATUS OnGetDevCaps(WDFQUEUE queue, WDFREQUEST request, size_t outputLength,
                          size_t inputLength, ULONG_PTR* bytes) override;
    NTSTATUS OnCallbackRequest(DEVICE_CONTEXT* deviceContext, FILE_CONTEXT* fileContext,
                               WDFREQUEST request) override;
    NTSTATUS OnGetAppContext(KX_MESSAGE_OPERATION_ARGS) override;

    // Implementation of IM_SIMULATE_CALLBACK: the embedded message goes into one parked
    // callback request of the sender's application.
    virtual NTSTATUS SimulateCallback(KX_MESSAGE_OPERATION_ARGS);
};
