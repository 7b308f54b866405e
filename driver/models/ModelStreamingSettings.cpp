// The streaming interfaces' alternate settings: setting 1 for a stream, 0 while idle.
// The first group selects its configuration again; the others switch two interfaces by
// index, A then B. PASSIVE_LEVEL, at start and on the worker.
#include "ModelInstances.h"

namespace {

constexpr UCHAR kIdleSetting = 0;
constexpr ULONG kStreamRate = 48000;

} // namespace

template <class Base> NTSTATUS ModelDevice<Base>::SelectStreamingSettings() {
    if (_record.streamingSelection == StreamingSelection::ByConfiguration)
        return SelectConfiguration(true);
    // The settable clock once more before its interfaces stream; the result is not used.
    if (_record.rateControl == SampleRateControl::ClockSetAndRead)
        SetClockRate(kStreamRate);
    NTSTATUS status =
        SelectInterfaceSetting(_record.streamingInterfaces[0], _record.streamingSetting, true);
    if (!NT_SUCCESS(status))
        return status;
    return SelectInterfaceSetting(_record.streamingInterfaces[1], _record.streamingSetting, false);
}

template <class Base> NTSTATUS ModelDevice<Base>::SelectIdleSettings() {
    if (_record.streamingSelection == StreamingSelection::ByConfiguration)
        return SelectConfiguration(false);
    SelectInterfaceSetting(_record.streamingInterfaces[0], kIdleSetting, true);
    return SelectInterfaceSetting(_record.streamingInterfaces[1], kIdleSetting, false);
}

template <class Base>
NTSTATUS ModelDevice<Base>::SelectInterfaceSetting(UCHAR index, UCHAR settingIndex, bool first) {
    if (this->usbDevice == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    if (index >= WdfUsbTargetDeviceGetNumInterfaces(this->usbDevice))
        return STATUS_INVALID_DEVICE_REQUEST;
    WDFUSBINTERFACE usbInterface = WdfUsbTargetDeviceGetInterface(this->usbDevice, index);
    if (usbInterface == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    // The interface's pipes go with its old setting.
    this->ForgetPipes(usbInterface);
    if (first)
        _extraInPipe = nullptr;
    WDF_USB_INTERFACE_SELECT_SETTING_PARAMS params;
    WDF_USB_INTERFACE_SELECT_SETTING_PARAMS_INIT_SETTING(&params, settingIndex);
    NTSTATUS status = WdfUsbInterfaceSelectSetting(usbInterface, WDF_NO_OBJECT_ATTRIBUTES, &params);
    if (!NT_SUCCESS(status)) {
        KPLAT_TRACE_ERROR("WdfUsbInterfaceSelectSetting(index %u, %u): 0x%08x", index, settingIndex,
                          static_cast<unsigned>(status));
        return status;
    }
    const BYTE pipes = WdfUsbInterfaceGetNumConfiguredPipes(usbInterface);
    for (BYTE p = 0; p < pipes; ++p) {
        WDF_USB_PIPE_INFORMATION info;
        WDF_USB_PIPE_INFORMATION_INIT(&info);
        WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(usbInterface, p, &info);
        if (pipe == nullptr || info.PipeType != WdfUsbPipeTypeIsochronous) {
            KPLAT_TRACE_VERBOSE("interface index %u: pipe %u skipped", index, p);
            continue;
        }
        WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
        const bool in = WdfUsbTargetPipeIsInEndpoint(pipe) != FALSE;
        if (!in) {
            this->SetPipe(kPipeIsochOut, pipe, usbInterface);
        } else if (first && _record.modelClass != ModelClass::Device9646 &&
                   _record.modelClass != ModelClass::Device9647) {
            // The feedback endpoint, or the second IN pipe of the numbered groups.
            _extraInPipe = pipe;
            WdfUsbTargetPipeGetInformation(pipe, &_extraInInfo);
        } else {
            this->SetPipe(kPipeIsochIn, pipe, usbInterface);
        }
    }
    return status;
}

#define KX_INSTANTIATE(B)                                                                          \
    template NTSTATUS ModelDevice<B>::SelectStreamingSettings();                                   \
    template NTSTATUS ModelDevice<B>::SelectIdleSettings();                                        \
    template NTSTATUS ModelDevice<B>::SelectInterfaceSetting(UCHAR, UCHAR, bool);
KX_MODEL_BASES(KX_INSTANTIATE)
