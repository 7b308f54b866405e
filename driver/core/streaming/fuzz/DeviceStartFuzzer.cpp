// Fuzzes a device's start with arbitrary configuration descriptor sets and control-transfer
// answers, then streams briefly on whatever started.
//
// Input: group (1 byte), mode (1 byte: 0 replaces the group's configuration descriptor
// set, 1 XORs the bytes onto it), length (2 bytes), that many bytes; the rest answers the
// control transfers, one chunk each: kind (0 stall, 1 no answer, else data), length, bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "entry/EntryCallbacks.h"
#include "simmachine/Machine.h"
#include "simmachine/usb/VirtualAudioDevice.h"
#include "streaming/tests/support/StreamingFixture.h"

namespace {

class ScriptedDevice : public simm::VirtualAudioDevice {
  public:
    ScriptedDevice(simm::DeviceLayout layout, simm::UsbDescriptorSet set,
                   std::vector<uint8_t> answers)
        : VirtualAudioDevice(std::move(layout), std::move(set)), answers_(std::move(answers)) {}

    ksim::SimUsbAnswer Control(const WDF_USB_CONTROL_SETUP_PACKET& setup, uint8_t* data) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (at_ + 2 > answers_.size())
            return VirtualAudioDevice::Control(setup, data);
        const uint8_t kind = answers_[at_++];
        size_t length = answers_[at_++];
        if (kind == 0)
            return ksim::SimUsbAnswer::Stall();
        if (kind == 1)
            return ksim::SimUsbAnswer::Nak();
        if (length > answers_.size() - at_)
            length = answers_.size() - at_;
        const size_t moved = length < setup.Packet.wLength ? length : setup.Packet.wLength;
        if ((setup.Packet.bm & 0x80) && moved)
            std::memcpy(data, answers_.data() + at_, moved);
        at_ += length;
        // A device may claim more than it moved; the stack reports what fits.
        return ksim::SimUsbAnswer::Bytes(kind == 2 ? moved : length);
    }

  private:
    std::mutex mutex_;
    std::vector<uint8_t> answers_;
    size_t at_ = 0;
};

simm::Machine& TheMachine() {
    static simm::Machine* machine = [] {
        auto* m = new simm::Machine;
        if (m->LoadDriver(DriverEntry) != STATUS_SUCCESS)
            __builtin_trap();
        return m;
    }();
    return *machine;
}

void Exercise(StreamTestModel* model) {
    USB_DEVICE_DESCRIPTOR d{};
    model->GetUsbDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, &d, sizeof d);
    uint8_t buffer[64] = {};
    // The reads the models make of a clock: the count of subranges, then all of them.
    UsbSetupPacket count{0xA1, 2, 0x0100, 0x1000, 2};
    if (NT_SUCCESS(model->SendControlTransfer(&count, buffer)) && count.wLength == 2) {
        UsbSetupPacket all{0xA1, 2, 0x0100, 0x1000, sizeof buffer};
        model->SendControlTransfer(&all, buffer);
    }
    UsbSetupPacket status{0x80, 0, 0, 0, 2};
    model->SendControlTransfer(&status, buffer);
    if (NT_SUCCESS(model->BeginStreaming())) {
        ksim::SimClock::AdvanceMs(8);
        ksim::SimClock::WaitForIdle();
        model->EndStreaming();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    simm::Machine& machine = TheMachine();
    const auto group = static_cast<simm::DeviceGroup>(data[0] % 7);
    const bool patch = (data[1] & 1) != 0;
    size_t length = static_cast<size_t>(data[2] | data[3] << 8) % 1024;
    data += 4;
    size -= 4;
    if (length > size)
        length = size;
    simm::DeviceLayout layout = simm::LayoutForGroup(group);
    simm::UsbDescriptorSet set = simm::BuildDescriptors(layout);
    if (patch) {
        for (size_t i = 0; i < length && i < set.configuration.size(); ++i)
            set.configuration[i] ^= data[i];
    } else if (length > 0) {
        set.configuration.assign(data, data + length);
    }
    std::vector<uint8_t> answers(data + length, data + size);
    StreamTestModel::NextLayout() = TestLayoutFor(layout);
    auto usb = std::make_shared<ScriptedDevice>(layout, set, std::move(answers));
    std::unique_ptr<simm::Device> device = machine.PlugIn(usb);
    if (device) {
        Exercise(static_cast<StreamTestModel*>(
            GetDeviceContext(device->Node().Handle())->device));
        device->Remove();
    }
    return 0;
}
