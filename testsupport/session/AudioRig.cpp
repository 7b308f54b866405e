#include "session/AudioRig.h"

#include "entry/EntryCallbacks.h"
#include "entry/FrameworkContexts.h"

namespace session {

AudioRig::AudioRig() : _machine(std::make_unique<simm::Machine>()) {}

AudioRig::~AudioRig() {
    Unplug();
    if (_machine->DriverLoaded())
        _machine->UnloadDriver();
}

bool AudioRig::Plug(std::shared_ptr<simm::VirtualAudioDevice> usb) {
    if (!_machine->DriverLoaded() && _machine->LoadDriver(DriverEntry) != STATUS_SUCCESS)
        return false;
    _usb = std::move(usb);
    NTSTATUS status = STATUS_SUCCESS;
    _device = _machine->PlugIn(_usb, &status);
    return _device != nullptr;
}

bool AudioRig::Plug(uint16_t productId) {
    auto layout = simm::LayoutForProduct(productId);
    if (!layout)
        return false;
    return Plug(std::make_shared<simm::VirtualAudioDevice>(*layout));
}

void AudioRig::Unplug(bool surprise) {
    if (!_device)
        return;
    if (surprise)
        _device->SurpriseRemove();
    else
        _device->Remove();
    _device.reset();
}

void AudioRig::RunMs(int64_t ms) {
    ksim::SimClock::AdvanceMs(ms);
    ksim::SimClock::WaitForIdle();
}

UsbDeviceRoot* AudioRig::DeviceObject() {
    if (!_device)
        return nullptr;
    DEVICE_CONTEXT* context = GetDeviceContext(_device->Node().Handle());
    return context != nullptr ? context->device : nullptr;
}

} // namespace session
