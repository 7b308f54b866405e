// Framework USB configuration in the simulation: the interfaces found in the configuration
// descriptor, configuration and alternate-setting selection, and the configured pipes.
#include "FxUsbTypes.h"
#include "ksim/Faults.h"

using namespace ksim;
using namespace ksim::detail;

namespace {

std::shared_ptr<FxUsbDevice> GetUsb(WDFUSBDEVICE handle, const char* function) {
    return FxGet<FxUsbDevice>(handle, FxType::UsbDevice, function);
}

std::shared_ptr<FxUsbInterface> GetInterface(WDFUSBINTERFACE handle, const char* function) {
    return FxGet<FxUsbInterface>(handle, FxType::UsbInterface, function);
}

WDF_USB_PIPE_TYPE PipeType(UCHAR attributes) {
    switch (attributes & USB_ENDPOINT_TYPE_MASK) {
    case USB_ENDPOINT_TYPE_ISOCHRONOUS: return WdfUsbPipeTypeIsochronous;
    case USB_ENDPOINT_TYPE_BULK: return WdfUsbPipeTypeBulk;
    case USB_ENDPOINT_TYPE_INTERRUPT: return WdfUsbPipeTypeInterrupt;
    default: return WdfUsbPipeTypeControl;
    }
}

// Marks the interface's pipes stale and aborts what they carry (FxLock not held).
void RetirePipes(FxUsbInterface& usbInterface, SimUsbDevice& usb) {
    std::vector<std::shared_ptr<FxUsbPipe>> old;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        old.swap(usbInterface.pipes);
        for (auto& pipe : old)
            pipe->stale = true;
    }
    for (auto& pipe : old)
        HostAbortPipe(usb.Host(), pipe.get(), STATUS_CANCELLED);
}

// Configures the interface at setting index `setting`: new pipes, told to the device.
NTSTATUS Configure(const std::shared_ptr<FxUsbDevice>& usb,
                   const std::shared_ptr<FxUsbInterface>& usbInterface, UCHAR setting,
                   const char* function) {
    if (setting >= usbInterface->settings.size())
        return STATUS_INVALID_PARAMETER;
    RetirePipes(*usbInterface, *usb->usb);
    const UsbSetting& s = usbInterface->settings[setting];
    const bool highSpeed = (usb->traits & WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED) != 0;
    std::vector<std::shared_ptr<FxUsbPipe>> pipes;
    for (const USB_ENDPOINT_DESCRIPTOR& e : s.endpoints) {
        if (SimFaults::ShouldFail(function))
            return STATUS_INSUFFICIENT_RESOURCES;
        auto pipe = std::make_shared<FxUsbPipe>();
        pipe->device = usb;
        pipe->usb = usb->usb;
        pipe->highSpeed = highSpeed;
        WDF_USB_PIPE_INFORMATION_INIT(&pipe->info);
        pipe->info.MaximumPacketSize = e.wMaxPacketSize & 0x7FF;
        pipe->info.EndpointAddress = e.bEndpointAddress;
        pipe->info.Interval = e.bInterval;
        pipe->info.SettingIndex = setting;
        pipe->info.PipeType = PipeType(e.bmAttributes);
        pipe->info.MaximumTransferSize = 0x400000;
        NTSTATUS status = FxRegister(pipe, nullptr, usbInterface.get(), function);
        if (!NT_SUCCESS(status))
            return status;
        pipe->target = NewUsbTarget(usb->usb, pipe.get(), function);
        pipes.push_back(pipe);
    }
    usb->usb->SetInterface(usbInterface->number, s.descriptor.bAlternateSetting);
    std::lock_guard<std::mutex> lock(FxLock());
    usbInterface->pipes = std::move(pipes);
    usbInterface->configuredSetting = setting;
    return STATUS_SUCCESS;
}

} // namespace

namespace ksim::detail {

ULONG FxUsbPipe::PacketsPerFrame() const {
    if (!highSpeed)
        return 1;
    UCHAR interval = info.Interval < 1 ? 1 : (info.Interval > 4 ? 4 : info.Interval);
    return 8u >> (interval - 1);
}

void CreateUsbInterfaces(const std::shared_ptr<FxUsbDevice>& usb) {
    const std::vector<uint8_t>& c = usb->configuration;
    if (c.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR))
        return;
    USB_CONFIGURATION_DESCRIPTOR config;
    memcpy(&config, c.data(), sizeof config);
    size_t total = config.wTotalLength < c.size() ? config.wTotalLength : c.size();
    std::shared_ptr<FxUsbInterface> current;
    UsbSetting* setting = nullptr;
    // The bus driver stops at what it cannot read: a zero length or a descriptor past the end.
    for (size_t offset = config.bLength ? config.bLength : total; offset + 2 <= total;) {
        UCHAR length = c[offset];
        UCHAR type = c[offset + 1];
        if (length < 2 || offset + length > total)
            break;
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE && length >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            USB_INTERFACE_DESCRIPTOR d;
            memcpy(&d, c.data() + offset, sizeof d);
            current = nullptr;
            for (auto& i : usb->interfaces)
                if (i->number == d.bInterfaceNumber)
                    current = i;
            if (!current) {
                current = std::make_shared<FxUsbInterface>();
                current->device = usb;
                current->number = d.bInterfaceNumber;
                if (NT_SUCCESS(FxRegister(current, nullptr, usb.get(), "WdfUsbTargetDeviceCreate")))
                    usb->interfaces.push_back(current);
            }
            current->settings.push_back(UsbSetting{d, {}});
            setting = &current->settings.back();
        } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && setting &&
                   length >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
            USB_ENDPOINT_DESCRIPTOR e;
            memcpy(&e, c.data() + offset, sizeof e);
            setting->endpoints.push_back(e);
        }
        offset += length;
    }
}

} // namespace ksim::detail

KPLAT_API NTSTATUS WdfUsbTargetDeviceSelectConfig(WDFUSBDEVICE handle, PWDF_OBJECT_ATTRIBUTES,
                                                  PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS params) {
    const char* fn = "WdfUsbTargetDeviceSelectConfig";
    if (!CheckIrqlAtMost(PASSIVE_LEVEL, fn))
        return STATUS_INVALID_DEVICE_STATE;
    auto usb = GetUsb(handle, fn);
    if (!usb)
        return STATUS_INVALID_HANDLE;
    if (!params || params->Size != sizeof(WDF_USB_DEVICE_SELECT_CONFIG_PARAMS))
        return STATUS_INFO_LENGTH_MISMATCH;
    if (!usb->usb->ConnectedAt(SimHostController::CurrentFrame()))
        return STATUS_DEVICE_NOT_CONNECTED;
    std::vector<std::pair<std::shared_ptr<FxUsbInterface>, UCHAR>> choice;
    switch (params->Type) {
    case WdfUsbTargetDeviceSelectConfigTypeDeconfig:
        for (auto& i : usb->interfaces) {
            RetirePipes(*i, *usb->usb);
            std::lock_guard<std::mutex> lock(FxLock());
            i->configuredSetting = -1;
        }
        {
            std::lock_guard<std::mutex> lock(FxLock());
            usb->configured = false;
        }
        usb->usb->SetConfiguration(0);
        return STATUS_SUCCESS;
    case WdfUsbTargetDeviceSelectConfigTypeSingleInterface:
        if (usb->interfaces.size() != 1)
            return STATUS_INVALID_PARAMETER;
        choice.emplace_back(usb->interfaces[0], 0);
        break;
    case WdfUsbTargetDeviceSelectConfigTypeMultiInterface:
        for (auto& i : usb->interfaces)
            choice.emplace_back(i, 0);
        break;
    case WdfUsbTargetDeviceSelectConfigTypeInterfacesPairs: {
        const auto& m = params->Types.MultiInterface;
        if (!m.Pairs || m.NumberInterfaces == 0 || m.NumberInterfaces > usb->interfaces.size())
            return STATUS_INVALID_PARAMETER;
        for (auto& i : usb->interfaces)
            choice.emplace_back(i, 0);
        for (UCHAR p = 0; p < m.NumberInterfaces; ++p) {
            auto i = GetInterface(m.Pairs[p].UsbInterface, fn);
            if (!i || i->device.lock() != usb)
                return STATUS_INVALID_PARAMETER;
            if (m.Pairs[p].SettingIndex >= i->settings.size())
                return STATUS_INVALID_PARAMETER;
            for (auto& c : choice)
                if (c.first == i)
                    c.second = m.Pairs[p].SettingIndex;
        }
        break;
    }
    default:
        SimVerifier::Report(SimCheck::Unsupported,
                            Format("%s: selection type %d", fn, static_cast<int>(params->Type)));
        return STATUS_NOT_SUPPORTED;
    }
    if (choice.empty())
        return STATUS_INVALID_DEVICE_STATE;
    if (SimFaults::ShouldFail(fn))
        return STATUS_INSUFFICIENT_RESOURCES;
    USB_CONFIGURATION_DESCRIPTOR config{};
    if (usb->configuration.size() >= sizeof config)
        memcpy(&config, usb->configuration.data(), sizeof config);
    usb->usb->SetConfiguration(config.bConfigurationValue);
    for (auto& [i, setting] : choice) {
        NTSTATUS status = Configure(usb, i, setting, fn);
        if (!NT_SUCCESS(status))
            return status;
    }
    std::lock_guard<std::mutex> lock(FxLock());
    usb->configured = true;
    if (params->Type == WdfUsbTargetDeviceSelectConfigTypeSingleInterface) {
        params->Types.SingleInterface.ConfiguredUsbInterface =
            static_cast<WDFUSBINTERFACE>(usb->interfaces[0]->Handle());
        params->Types.SingleInterface.NumberConfiguredPipes =
            static_cast<UCHAR>(usb->interfaces[0]->pipes.size());
    } else {
        params->Types.MultiInterface.NumberOfConfiguredInterfaces =
            static_cast<UCHAR>(choice.size());
    }
    return STATUS_SUCCESS;
}

KPLAT_API UCHAR WdfUsbTargetDeviceGetNumInterfaces(WDFUSBDEVICE handle) {
    auto usb = GetUsb(handle, "WdfUsbTargetDeviceGetNumInterfaces");
    return usb ? static_cast<UCHAR>(usb->interfaces.size()) : 0;
}

KPLAT_API WDFUSBINTERFACE WdfUsbTargetDeviceGetInterface(WDFUSBDEVICE handle, UCHAR index) {
    auto usb = GetUsb(handle, "WdfUsbTargetDeviceGetInterface");
    if (!usb || index >= usb->interfaces.size())
        return nullptr;
    return static_cast<WDFUSBINTERFACE>(usb->interfaces[index]->Handle());
}

KPLAT_API UCHAR WdfUsbInterfaceGetInterfaceNumber(WDFUSBINTERFACE handle) {
    auto i = GetInterface(handle, "WdfUsbInterfaceGetInterfaceNumber");
    return i ? i->number : 0;
}

KPLAT_API UCHAR WdfUsbInterfaceGetNumSettings(WDFUSBINTERFACE handle) {
    auto i = GetInterface(handle, "WdfUsbInterfaceGetNumSettings");
    return i ? static_cast<UCHAR>(i->settings.size()) : 0;
}

KPLAT_API UCHAR WdfUsbInterfaceGetNumEndpoints(WDFUSBINTERFACE handle, UCHAR setting) {
    auto i = GetInterface(handle, "WdfUsbInterfaceGetNumEndpoints");
    if (!i || setting >= i->settings.size())
        return 0;
    return static_cast<UCHAR>(i->settings[setting].endpoints.size());
}

KPLAT_API VOID WdfUsbInterfaceGetDescriptor(WDFUSBINTERFACE handle, UCHAR setting,
                                            PUSB_INTERFACE_DESCRIPTOR descriptor) {
    auto i = GetInterface(handle, "WdfUsbInterfaceGetDescriptor");
    if (!descriptor)
        return;
    *descriptor = USB_INTERFACE_DESCRIPTOR{};
    if (i && setting < i->settings.size())
        *descriptor = i->settings[setting].descriptor;
}

KPLAT_API UCHAR WdfUsbInterfaceGetConfiguredSettingIndex(WDFUSBINTERFACE handle) {
    auto i = GetInterface(handle, "WdfUsbInterfaceGetConfiguredSettingIndex");
    if (!i)
        return 0;
    std::lock_guard<std::mutex> lock(FxLock());
    return i->configuredSetting < 0 ? 0 : static_cast<UCHAR>(i->configuredSetting);
}

KPLAT_API NTSTATUS WdfUsbInterfaceSelectSetting(WDFUSBINTERFACE handle, PWDF_OBJECT_ATTRIBUTES,
                                                PWDF_USB_INTERFACE_SELECT_SETTING_PARAMS params) {
    const char* fn = "WdfUsbInterfaceSelectSetting";
    if (!CheckIrqlAtMost(PASSIVE_LEVEL, fn))
        return STATUS_INVALID_DEVICE_STATE;
    auto i = GetInterface(handle, fn);
    if (!i)
        return STATUS_INVALID_HANDLE;
    if (!params || params->Size != sizeof(WDF_USB_INTERFACE_SELECT_SETTING_PARAMS))
        return STATUS_INFO_LENGTH_MISMATCH;
    if (params->Type != WdfUsbInterfaceSelectSettingTypeSetting) {
        SimVerifier::Report(SimCheck::Unsupported,
                            Format("%s: selection type 0x%x", fn, static_cast<int>(params->Type)));
        return STATUS_NOT_SUPPORTED;
    }
    auto usb = i->device.lock();
    if (!usb)
        return STATUS_INVALID_DEVICE_STATE;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        if (!usb->configured)
            return STATUS_INVALID_DEVICE_STATE;
    }
    if (!usb->usb->ConnectedAt(SimHostController::CurrentFrame()))
        return STATUS_DEVICE_NOT_CONNECTED;
    if (params->Types.Interface.SettingIndex >= i->settings.size())
        return STATUS_INVALID_PARAMETER;
    if (SimFaults::ShouldFail(fn))
        return STATUS_INSUFFICIENT_RESOURCES;
    return Configure(usb, i, params->Types.Interface.SettingIndex, fn);
}

KPLAT_API BYTE WdfUsbInterfaceGetNumConfiguredPipes(WDFUSBINTERFACE handle) {
    auto i = GetInterface(handle, "WdfUsbInterfaceGetNumConfiguredPipes");
    if (!i)
        return 0;
    std::lock_guard<std::mutex> lock(FxLock());
    return static_cast<BYTE>(i->pipes.size());
}

KPLAT_API WDFUSBPIPE WdfUsbInterfaceGetConfiguredPipe(WDFUSBINTERFACE handle, UCHAR index,
                                                      PWDF_USB_PIPE_INFORMATION info) {
    auto i = GetInterface(handle, "WdfUsbInterfaceGetConfiguredPipe");
    if (!i)
        return nullptr;
    std::lock_guard<std::mutex> lock(FxLock());
    if (index >= i->pipes.size())
        return nullptr;
    if (info) {
        if (info->Size != sizeof(WDF_USB_PIPE_INFORMATION))
            SimVerifier::Report(SimCheck::Unsupported,
                                "WdfUsbInterfaceGetConfiguredPipe: pipe information not initialised");
        *info = i->pipes[index]->info;
    }
    return static_cast<WDFUSBPIPE>(i->pipes[index]->Handle());
}
