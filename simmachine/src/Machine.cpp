#include "simmachine/Machine.h"

#include <cstdio>

#include "ksim/Verifier.h"

namespace simm {

namespace {

// A synchronous request still pending after this much simulated time is reported and
// cancelled, so that a driver that never completes it fails the test instead of hanging it.
constexpr int64_t kSynchronousLimit = 10 * 60 * ksim::kSimTicksPerSecond;

} // namespace

Handle::Handle(ksim::SimProcess& process, std::shared_ptr<ksim::SimFile> file)
    : process_(&process), file_(std::move(file)) {}

Handle::~Handle() {
    if (IsOpen())
        Close();
}

bool Handle::IsOpen() const { return file_ && file_->IsOpen(); }

IoResult Handle::DeviceIoControl(ULONG code, const void* input, size_t inputLength,
                                 size_t outputLength) {
    ksim::SimParticipant participant;
    ksim::SimProcessScope scope(*process_);
    auto pending = file_->SendDeviceIoControl(code, input, inputLength, outputLength);
    if (!pending->Wait(kSynchronousLimit)) {
        char message[160];
        snprintf(message, sizeof message,
                 "synchronous device I/O control 0x%08X not completed within 10 simulated "
                 "minutes; cancelled",
                 static_cast<unsigned>(code));
        ksim::SimVerifier::Report(ksim::SimCheck::RequestLeak, message);
        pending->Cancel();
        pending->Wait(kSynchronousLimit);
    }
    return pending->Result();
}

IoResult Handle::DeviceIoControl(ULONG code, const std::vector<uint8_t>& input,
                                 size_t outputLength) {
    return DeviceIoControl(code, input.data(), input.size(), outputLength);
}

std::shared_ptr<PendingIo> Handle::DeviceIoControlAsync(ULONG code,
                                                        const std::vector<uint8_t>& input,
                                                        size_t outputLength) {
    ksim::SimParticipant participant;
    ksim::SimProcessScope scope(*process_);
    return file_->SendDeviceIoControl(code, input.data(), input.size(), outputLength);
}

NTSTATUS Handle::Close() {
    ksim::SimParticipant participant;
    ksim::SimProcessScope scope(*process_);
    return file_->Close();
}

Device::Device(std::shared_ptr<ksim::SimDeviceNode> node, std::shared_ptr<VirtualUsbDevice> usb)
    : node_(std::move(node)), usb_(std::move(usb)) {}

Device::~Device() = default;

NTSTATUS Device::Start() {
    ksim::SimParticipant participant;
    return node_->Start();
}

void Device::Remove() {
    ksim::SimParticipant participant;
    node_->Remove(false);
}

void Device::SurpriseRemove(ksim::SurpriseRemovalOrder order) {
    ksim::SimParticipant participant;
    node_->SurpriseRemove(order);
}

NTSTATUS Device::Sleep() {
    ksim::SimParticipant participant;
    return node_->Sleep();
}

NTSTATUS Device::Resume() {
    ksim::SimParticipant participant;
    return node_->Resume();
}

NTSTATUS Device::Stop() {
    ksim::SimParticipant participant;
    return node_->Stop();
}

bool Device::IsStarted() const { return node_->IsStarted(); }

std::unique_ptr<Handle> Device::Open(ksim::SimProcess& process, const GUID& interfaceClass,
                                     const std::u16string& referenceString,
                                     const std::u16string& extraPath, NTSTATUS* status) {
    ksim::SimParticipant participant;
    ksim::SimProcessScope scope(process);
    std::u16string name = referenceString.empty() ? extraPath : u"\\" + referenceString + extraPath;
    auto file = node_->Open(interfaceClass, name, status);
    if (!file)
        return nullptr;
    return std::unique_ptr<Handle>(new Handle(process, std::move(file)));
}

IoResult Device::InternalDeviceControl(ULONG code, const std::vector<uint8_t>& input,
                                       size_t outputLength, int64_t timeout) {
    ksim::SimParticipant participant;
    auto pending =
        node_->SendInternalDeviceControl(code, input.data(), input.size(), outputLength, nullptr);
    if (!pending->Wait(timeout < 0 ? -timeout : timeout)) {
        pending->Cancel();
        pending->Wait();
        IoResult result = pending->Result();
        if (result.status == STATUS_CANCELLED)
            result.status = STATUS_IO_TIMEOUT;
        return result;
    }
    return pending->Result();
}

std::shared_ptr<PendingIo> Device::InternalDeviceControlAsync(
    ULONG code, const std::vector<uint8_t>& input, size_t outputLength,
    std::function<void(const IoResult&)> onComplete) {
    ksim::SimParticipant participant;
    return node_->SendInternalDeviceControl(code, input.data(), input.size(), outputLength,
                                            std::move(onComplete));
}

Machine::Machine(ksim::SimClockMode mode, double scale)
    : clock_(mode, scale), driver_(std::make_unique<ksim::SimDriverHost>()) {
    registry_.Install();
}

Machine::~Machine() {
    if (driver_->IsLoaded())
        UnloadDriver();
}

NTSTATUS Machine::LoadDriver(PDRIVER_INITIALIZE driverEntry, const std::u16string& serviceName) {
    return driver_->Load(driverEntry, serviceName);
}

void Machine::UnloadDriver() { driver_->Unload(); }

bool Machine::DriverLoaded() const { return driver_->IsLoaded(); }

std::unique_ptr<Device> Machine::AddDevice(std::shared_ptr<VirtualUsbDevice> usb,
                                           NTSTATUS* status) {
    auto node = driver_->AddDevice(usb, status);
    if (!node)
        return nullptr;
    return std::unique_ptr<Device>(new Device(std::move(node), std::move(usb)));
}

std::unique_ptr<Device> Machine::PlugIn(std::shared_ptr<VirtualUsbDevice> usb, NTSTATUS* status) {
    NTSTATUS ignored;
    NTSTATUS& result = status ? *status : ignored;
    auto device = AddDevice(std::move(usb), &result);
    if (!device)
        return nullptr;
    result = device->Start();
    if (!NT_SUCCESS(result))
        return nullptr;
    return device;
}

void Machine::EndProcess(ksim::SimProcess& process) {
    ksim::SimParticipant participant;
    ksim::SimFramework::EndProcess(process);
}

} // namespace simm
