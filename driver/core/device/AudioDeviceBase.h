// The audio device base: the dispatch-side operations of the message protocol. Its
// message operations still reject; a model serves a message by overriding the message
// operation with a forwarder to the implementation operation here.
#pragma once

#include "device/UsbDeviceRoot.h"

class AudioDeviceBase : public UsbDeviceRoot {
  public:
    explicit AudioDeviceBase(WDFDEVICE device);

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

    // USB requests (usb/). PASSIVE_LEVEL.
    // Serialised: a second caller fails at once with STATUS_UNSUCCESSFUL. Data stages are
    // retried every 1 ms while the device answers nothing or times out.
    NTSTATUS SendControlTransfer(UsbSetupPacket* setup, PVOID data) override;
    // IM_USB_CONTROL_PACKET.
    virtual NTSTATUS SendUsbControlPacket(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS SetConfigurationDescriptor();
    // Records the endpoints of the interface's alternate setting (see UsbEndpointRecords).
    virtual NTSTATUS FindInterfaceEndpoints(UCHAR interfaceNumber, UCHAR alternateSetting);
    // Ends a running control transfer and refuses new ones; returns once none runs.
    void AbortControlTransfers();
    void Shutdown() override;

  protected:
    // The walk of configDescriptor; interface numbers from interfaceLimit on are refused.
    NTSTATUS WalkInterfaceEndpoints(UCHAR interfaceNumber, UCHAR alternateSetting,
                                    ULONG interfaceLimit);
    LONG controlBusy = 0;           // interlocked: control transfers running (0 or 1)
    LONG controlAborted = 0;        // interlocked: set once by AbortControlTransfers
    KEVENT controlIdle;             // signalled while no control transfer runs
    WDFREQUEST controlRequest = nullptr; // the owner of controlBusy only
};
