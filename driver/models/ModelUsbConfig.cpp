// The USB configuration of a model: the configuration with its interface settings, the
// pipes it records, and the interface numbers of the groups that read them. PASSIVE_LEVEL.
#include "ModelInstances.h"

namespace {

// The pairs a configuration of the record selects: five, three or four, and two on a
// MIDI-only device.
ULONG ConfigurationPairs(const ModelRecord& record, UCHAR interfaces) {
    if (record.midiOnlyInterfaceCount != 0 && interfaces == record.midiOnlyInterfaceCount)
        return interfaces;
    return record.interfaceCount;
}

} // namespace

template <class Base> NTSTATUS ModelDevice<Base>::ConfigureDevice() {
    return SelectConfiguration(false);
}

template <class Base> NTSTATUS ModelDevice<Base>::SelectConfiguration(bool streaming) {
    if (this->configDescriptor == nullptr || this->usbDevice == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    const UCHAR count = WdfUsbTargetDeviceGetNumInterfaces(this->usbDevice);
    // A device with fewer interfaces than the model's table is not one of its devices.
    if (count < ConfigurationPairs(_record, count))
        return STATUS_INVALID_DEVICE_REQUEST;
    auto* pairs = static_cast<PWDF_USB_INTERFACE_SETTING_PAIR>(
        PoolAllocate(sizeof(WDF_USB_INTERFACE_SETTING_PAIR) * (count != 0 ? count : 1)));
    if (pairs == nullptr)
        return STATUS_NO_MEMORY;
    for (UCHAR index = 0; index < count; ++index) {
        pairs[index].UsbInterface = WdfUsbTargetDeviceGetInterface(this->usbDevice, index);
        const bool streams = streaming && (index == _record.streamingInterfaces[0] ||
                                           index == _record.streamingInterfaces[1]);
        pairs[index].SettingIndex = streams ? _record.streamingSetting : 0;
        if (pairs[index].UsbInterface == nullptr) {
            PoolFree(pairs);
            return STATUS_INVALID_DEVICE_REQUEST;
        }
    }
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&params, count,
                                                                 count != 0 ? pairs : nullptr);
    // Every pipe of the old configuration goes with it.
    this->ForgetPipes(nullptr);
    _extraInPipe = nullptr;
    NTSTATUS status =
        WdfUsbTargetDeviceSelectConfig(this->usbDevice, WDF_NO_OBJECT_ATTRIBUTES, &params);
    if (NT_SUCCESS(status)) {
        for (UCHAR index = 0; index < count; ++index) {
            WDFUSBINTERFACE usbInterface = pairs[index].UsbInterface;
            const BYTE pipes = WdfUsbInterfaceGetNumConfiguredPipes(usbInterface);
            for (BYTE p = 0; p < pipes; ++p) {
                WDF_USB_PIPE_INFORMATION info;
                WDF_USB_PIPE_INFORMATION_INIT(&info);
                WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(usbInterface, p, &info);
                if (pipe == nullptr)
                    continue;
                WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
                RecordConfiguredPipe(usbInterface, pipe, info, index);
            }
        }
    } else {
        KPLAT_TRACE_ERROR("WdfUsbTargetDeviceSelectConfig: 0x%08x", static_cast<unsigned>(status));
    }
    PoolFree(pairs);
    return status;
}

template <class Base>
void ModelDevice<Base>::RecordConfiguredPipe(WDFUSBINTERFACE usbInterface, WDFUSBPIPE pipe,
                                             const WDF_USB_PIPE_INFORMATION& info,
                                             UCHAR interfaceIndex) {
    const bool in = (info.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0;
    const bool numbered = _record.interfaceNumbers;
    const UCHAR number = WdfUsbInterfaceGetInterfaceNumber(usbInterface);
    switch (info.PipeType) {
    case WdfUsbPipeTypeInterrupt:
        this->SetPipe(in ? kPipeInterruptIn : kPipeInterruptOut, pipe, usbInterface);
        break;
    case WdfUsbPipeTypeBulk:
        // The first interface's, or the MIDI interface's of the numbered groups.
        if (_record.streamingSelection == StreamingSelection::ByConfiguration &&
            interfaceIndex != 0)
            break;
        if (numbered && number != _interfaceNumbers[1])
            break;
        this->SetPipe(in ? kPipeBulkIn : kPipeBulkOut, pipe, usbInterface);
        break;
    case WdfUsbPipeTypeIsochronous:
        if (!in) {
            this->SetPipe(kPipeIsochOut, pipe, usbInterface);
        } else if ((_record.feedbackEndpoint && !numbered && info.MaximumPacketSize <= 4) ||
                   (numbered && number != _interfaceNumbers[4])) {
            _extraInPipe = pipe;
            _extraInInfo = info;
        } else {
            this->SetPipe(kPipeIsochIn, pipe, usbInterface);
        }
        break;
    default:
        break;
    }
}

template <class Base> NTSTATUS ModelDevice<Base>::ReadInterfaceNumbers() {
    if (this->usbDevice == nullptr) {
        WDFUSBDEVICE created = nullptr;
        NTSTATUS status =
            WdfUsbTargetDeviceCreate(this->WdfDevice(), WDF_NO_OBJECT_ATTRIBUTES, &created);
        if (!NT_SUCCESS(status))
            return status;
        this->AdoptUsbDevice(created);
    }
    WDFUSBINTERFACE first = WdfUsbTargetDeviceGetInterface(this->usbDevice, 0);
    if (first == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    const UCHAR base = WdfUsbInterfaceGetInterfaceNumber(first);
    if (base > 1)
        return STATUS_INVALID_DEVICE_REQUEST;
    for (ULONG entry = 0; entry < kInterfaceNumbers; ++entry)
        _interfaceNumbers[entry] = base + entry;
    return STATUS_SUCCESS;
}

#define KX_INSTANTIATE(B)                                                                          \
    template NTSTATUS ModelDevice<B>::ConfigureDevice();                                           \
    template NTSTATUS ModelDevice<B>::SelectConfiguration(bool);                                   \
    template void ModelDevice<B>::RecordConfiguredPipe(WDFUSBINTERFACE, WDFUSBPIPE,                \
                                                       const WDF_USB_PIPE_INFORMATION&, UCHAR);    \
    template NTSTATUS ModelDevice<B>::ReadInterfaceNumbers();
KX_MODEL_BASES(KX_INSTANTIATE)
