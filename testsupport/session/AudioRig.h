// A simulated machine with the driver loaded and one virtual audio device plugged in, on
// the manual simulated clock. The model class is whatever the binary's factory makes of the
// device's product id (the driver's models, or a test factory).
#pragma once

#include <cstdint>
#include <memory>

#include "device/UsbDeviceRoot.h"
#include "simmachine/Machine.h"
#include "simmachine/usb/VirtualAudioDevice.h"

namespace session {

class AudioRig {
  public:
    AudioRig();
    ~AudioRig(); // removes the device and unloads the driver

    // Loads the driver (once) and plugs in the device; false when either fails.
    bool Plug(std::shared_ptr<simm::VirtualAudioDevice> usb);
    bool Plug(uint16_t productId); // the virtual device of the product's group
    // Orderly or surprise removal of the device.
    void Unplug(bool surprise = false);

    // Lets ms of simulated time pass, then waits until every thread waits again.
    static void RunMs(int64_t ms);

    simm::Machine& Machine() { return *_machine; }
    simm::Device* Device() { return _device.get(); }
    simm::VirtualAudioDevice& Usb() { return *_usb; }
    // The device object the factory made (null before Plug).
    UsbDeviceRoot* DeviceObject();

  private:
    std::unique_ptr<simm::Machine> _machine;
    std::shared_ptr<simm::VirtualAudioDevice> _usb;
    std::unique_ptr<simm::Device> _device;
};

} // namespace session
