/*
 * Builds a device stack with an AVStream driver above one of two lower layers: the framework
 * driver, joined through FrameworkBridge, or a LowerDeviceDouble with scripted answers. In both
 * cases the lower layer attaches to the PDO before AddDevice runs for the AVStream driver. The
 * remaining methods send stop, remove, power and open requests to the finished stack.
 */
#include "simmachine/AvStreamStack.h"

#include "ksim/Clock.h"

namespace simm {

std::unique_ptr<AvStreamStack> AvStreamStack::OnDeviceDriver(Machine& machine,
                                                             ksim::SimWdmDriver& avstream,
                                                             std::shared_ptr<VirtualUsbDevice> usb,
                                                             NTSTATUS* addStatus) {
    ksim::SimParticipant participant;
    std::unique_ptr<AvStreamStack> s(new AvStreamStack);
    NTSTATUS status = STATUS_SUCCESS;
    s->bridge_ = FrameworkBridge::Attach(machine, std::move(usb), s->stack_.Pdo(), &status);
    // Null is returned only when the bridge fails. If AddDevice fails, the caller still gets the
    // stack and finds the failure in addStatus.
    if (!s->bridge_) {
        if (addStatus)
            *addStatus = status;
        return nullptr;
    }
    status = s->stack_.AddDevice(avstream);
    if (addStatus)
        *addStatus = status;
    return s;
}

std::unique_ptr<AvStreamStack> AvStreamStack::OnDouble(ksim::SimWdmDriver& avstream,
                                                       NTSTATUS* addStatus) {
    ksim::SimParticipant participant;
    std::unique_ptr<AvStreamStack> s(new AvStreamStack);
    s->double_ = LowerDeviceDouble::Attach(s->stack_.Pdo());
    NTSTATUS status = s->stack_.AddDevice(avstream);
    if (addStatus)
        *addStatus = status;
    return s;
}

AvStreamStack::~AvStreamStack() {
    ksim::SimParticipant participant;
    if (!stack_.IsRemoved())
        Remove();
}

NTSTATUS AvStreamStack::Stop() {
    NTSTATUS status = stack_.QueryStop();
    // A refused query ends the sequence, so the stack is not stopped.
    if (!NT_SUCCESS(status))
        return status;
    return stack_.Stop();
}

NTSTATUS AvStreamStack::Remove() {
    NTSTATUS status = stack_.Remove();
    // Late answers complete on the double's worker threads, so these are joined before Remove
    // returns.
    if (double_)
        double_->Drain();
    return status;
}

NTSTATUS AvStreamStack::Sleep() {
    NTSTATUS status = stack_.QueryDevicePower(PowerDeviceD3);
    if (!NT_SUCCESS(status))
        return status;
    return stack_.SetDevicePower(PowerDeviceD3);
}

std::unique_ptr<ksim::SimWdmFile> AvStreamStack::Open(ksim::SimProcess* process,
                                                      const std::u16string& name, NTSTATUS* status) {
    return stack_.Open(name, status, process);
}

} // namespace simm
