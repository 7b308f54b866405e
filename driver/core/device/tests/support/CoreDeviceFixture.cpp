/*
 * Drives the simulated machine for the device tests. SetUp creates the machine; StartDevice loads
 * the driver if needed and plugs in a device. The open and model helpers come after that, since
 * they dereference device without a check. TearDown takes things down in reverse order and also
 * copes with a test that never started a device.
 */
#include "device/tests/support/CoreDeviceFixture.h"

#include "entry/EntryCallbacks.h"

std::vector<uint8_t> MakeMessage(uint32_t id, uint32_t size) {
    std::vector<uint8_t> message(size, 0);
    const MessageHeader header{size, id, 0};
    // A vector of size 0 may have a null data pointer, so nothing is copied then. A size below the
    // header's cuts the header short instead of writing past the end, which allows truncated
    // messages.
    if (size != 0)
        std::memcpy(message.data(), &header, std::min<size_t>(size, sizeof(header)));
    return message;
}

std::vector<uint8_t> MakeIdInput(uint32_t id) {
    std::vector<uint8_t> input(sizeof(id));
    std::memcpy(input.data(), &id, sizeof(id));
    return input;
}

uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    // Out of range gives 0 instead of a failure: in a 16-byte reply offset 12 reads the last four
    // bytes, while offset 13 yields 0. A caller can't tell that from a stored 0.
    if (offset + sizeof(value) <= bytes.size())
        std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

void CoreDeviceTest::SetUp() {
    // Requests come as the framework may present them: at DISPATCH_LEVEL where the queue
    // allows it, never in the requestor's process.
    ksim::SimFramework::SetRaisedPresentation(true);
    machine = std::make_unique<simm::Machine>();
}

void CoreDeviceTest::TearDown() {
    // The device has to go before the driver that serves it, and both before the machine. The
    // raised presentation is a static setting, so it is switched back lest it leak into later
    // tests.
    if (device)
        RemoveDevice();
    if (machine && machine->DriverLoaded())
        machine->UnloadDriver();
    machine.reset();
    ksim::SimFramework::SetRaisedPresentation(false);
}

bool CoreDeviceTest::StartDevice(USHORT productId) {
    // A second call in the same test finds the driver loaded and only plugs in another device.
    if (!machine->DriverLoaded() && machine->LoadDriver(DriverEntry) != STATUS_SUCCESS)
        return false;
    NTSTATUS status = STATUS_SUCCESS;
    device = machine->PlugIn(simm::VirtualUsbDevice::ForProduct(productId), &status);
    return device != nullptr;
}

void CoreDeviceTest::RemoveDevice(bool surprise) {
    if (!device)
        return;
    if (surprise)
        device->SurpriseRemove();
    else
        device->Remove();
    device.reset();
}

std::unique_ptr<simm::Handle> CoreDeviceTest::OpenApplication(ksim::SimProcess& process) {
    return device->Open(process, KxGuidAs<GUID>(DeviceInterfaceGuid), ConduixDeviceReferenceString);
}

std::unique_ptr<simm::Handle> CoreDeviceTest::OpenCallback(ksim::SimProcess& process) {
    return device->Open(process, KxGuidAs<GUID>(DeviceInterfaceGuid), ConduixDeviceReferenceString,
                        ConduixCallbackDeviceName);
}

uint32_t CoreDeviceTest::AppId(simm::Handle& handle) {
    simm::IoResult result = handle.DeviceIoControl(KX_IOCTL_GET_APP_CONTEXT, {}, sizeof(uint32_t));
    if (result.status != STATUS_SUCCESS || result.information != sizeof(uint32_t))
        return 0;
    return ReadU32(result.output, 0);
}

std::shared_ptr<ksim::PendingIo> CoreDeviceTest::SendCallback(simm::Handle& handle, uint32_t id,
                                                              size_t outputLength) {
    return handle.DeviceIoControlAsync(KX_IOCTL_CALLBACK, MakeIdInput(id), outputLength);
}

void CoreDeviceTest::SendStartSignal(simm::Handle& handle, uint32_t id) {
    simm::IoResult result = handle.DeviceIoControl(KX_IOCTL_CALLBACK, MakeIdInput(id), 48);
    // A failed ASSERT leaves only this helper; the calling test runs on unless it checks for fatal
    // failures.
    ASSERT_EQ(result.status, STATUS_INVALID_DEVICE_REQUEST);
}

DEVICE_CONTEXT* CoreDeviceTest::DeviceContext() {
    return GetDeviceContext(device->Node().Handle());
}

// The cast is unchecked: the running model must be a TestModelDevice, and the result is null while
// the context holds no device object.
TestModelDevice* CoreDeviceTest::Model() {
    return static_cast<TestModelDevice*>(DeviceContext()->device);
}

void CoreDeviceTest::Settle() {
    ksim::SimClock::WaitForIdle();
}
