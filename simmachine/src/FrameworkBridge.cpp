#include <algorithm>
#include <cstring>

#include <kx/KxDeviceInterface.h>

#include "ksim/IoHost.h"
#include "ksim/Verifier.h"
#include "simmachine/WdmLowerDevices.h"

namespace simm {

namespace {

using ksim::SimCompleteIrp;

FrameworkBridge* BridgeOf(PDEVICE_OBJECT device) {
    return *static_cast<FrameworkBridge**>(device->DeviceExtension);
}

// The request's output into the IRP: the system buffer, or the MDL of a direct request.
void CopyOut(PIRP irp, const IoResult& result) {
    size_t n = std::min<size_t>(result.output.size(), result.information);
    if (n == 0)
        return;
    void* target = irp->MdlAddress ? irp->MdlAddress->MappedSystemVa : irp->AssociatedIrp.SystemBuffer;
    if (target)
        memcpy(target, result.output.data(), n);
}

} // namespace

std::unique_ptr<FrameworkBridge> FrameworkBridge::Attach(Machine& machine,
                                                         std::shared_ptr<VirtualUsbDevice> usb,
                                                         PDEVICE_OBJECT pdo, NTSTATUS* status) {
    std::unique_ptr<FrameworkBridge> bridge(new FrameworkBridge);
    NTSTATUS result = STATUS_SUCCESS;
    bridge->framework_ = machine.AddDevice(std::move(usb), &result);
    if (!bridge->framework_) {
        if (status)
            *status = result;
        return nullptr;
    }
    // The framework device's own device object joins the stack; the framework driver's
    // driver object dispatches its IRPs into framework requests.
    WDFDEVICE handle = bridge->framework_->Node().Handle();
    bridge->device_ = WdfDeviceWdmGetDeviceObject(handle);
    PDRIVER_OBJECT driver = WdfDriverWdmGetDriverObject(WdfDeviceGetDriver(handle));
    for (auto& f : driver->MajorFunction)
        f = Dispatch;
    bridge->self_ = bridge.get();
    bridge->device_->DriverObject = driver;
    bridge->device_->DeviceExtension = &bridge->self_;
    bridge->device_->StackSize = 1;
    bridge->lower_ = IoAttachDeviceToDeviceStack(bridge->device_, pdo);
    if (status)
        *status = STATUS_SUCCESS;
    return bridge;
}

FrameworkBridge::~FrameworkBridge() {
    if (!removed_ && framework_)
        framework_->Remove();
    for (auto& w : waiters_)
        w->Join();
    Detach();
    if (device_) {
        device_->DriverObject = nullptr;
        device_->DeviceExtension = nullptr;
    }
}

void FrameworkBridge::Detach() {
    if (lower_) {
        IoDetachDevice(lower_);
        lower_ = nullptr;
    }
}

NTSTATUS FrameworkBridge::Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    FrameworkBridge* bridge = BridgeOf(device);
    switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case IRP_MJ_PNP: return bridge->OnPnp(irp);
    case IRP_MJ_POWER: return bridge->OnPower(irp);
    case IRP_MJ_CREATE: return bridge->OnCreate(irp);
    case IRP_MJ_CLEANUP: return bridge->OnCleanup(irp);
    case IRP_MJ_CLOSE: return SimCompleteIrp(irp, STATUS_SUCCESS);
    case IRP_MJ_DEVICE_CONTROL: return bridge->OnDeviceControl(irp, false);
    case IRP_MJ_INTERNAL_DEVICE_CONTROL: return bridge->OnDeviceControl(irp, true);
    default: return SimCompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS FrameworkBridge::OnPnp(PIRP irp) {
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // The bus first; a start after a stop restarts the framework device.
        NTSTATUS status = ksim::SimForwardIrpAndWait(lower_, irp);
        if (NT_SUCCESS(status) && (!started_ || stopped_)) {
            status = framework_->Start();
            started_ = NT_SUCCESS(status);
            stopped_ = false;
        }
        return SimCompleteIrp(irp, status);
    }
    case IRP_MN_STOP_DEVICE:
        // The device first, then the bus.
        if (started_ && !stopped_ && !removed_) {
            NTSTATUS status = framework_->Stop();
            if (!NT_SUCCESS(status))
                return SimCompleteIrp(irp, status);
            stopped_ = true;
        }
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        surprised_ = true;
        break;
    case IRP_MN_REMOVE_DEVICE: {
        removed_ = true;
        if (surprised_)
            framework_->SurpriseRemove();
        else
            framework_->Remove();
        for (auto& w : waiters_)
            w->Join();
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        PDEVICE_OBJECT lower = lower_;
        Detach();
        return IoCallDriver(lower, irp);
    }
    default:
        break;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(lower_, irp);
}

NTSTATUS FrameworkBridge::OnPower(PIRP irp) {
    PIO_STACK_LOCATION l = IoGetCurrentIrpStackLocation(irp);
    PoStartNextPowerIrp(irp);
    if (l->MinorFunction == IRP_MN_SET_POWER && l->Parameters.Power.Type == DevicePowerState &&
        started_ && !stopped_ && !removed_) {
        const bool toD0 = l->Parameters.Power.State.DeviceState == PowerDeviceD0;
        if (toD0 && asleep_) {
            // Powering up: the bus first, then the device.
            NTSTATUS status = ksim::SimForwardIrpAndWait(lower_, irp);
            if (NT_SUCCESS(status))
                status = framework_->Resume();
            asleep_ = !NT_SUCCESS(status);
            return SimCompleteIrp(irp, status);
        }
        if (!toD0 && !asleep_) {
            // Powering down: the device first, then the bus.
            NTSTATUS status = framework_->Sleep();
            if (!NT_SUCCESS(status))
                return SimCompleteIrp(irp, status);
            asleep_ = true;
        }
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(lower_, irp);
}

NTSTATUS FrameworkBridge::OnCreate(PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (!file)
        return SimCompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    std::u16string name(file->FileName.Buffer, file->FileName.Length / sizeof(WCHAR));
    NTSTATUS status = STATUS_SUCCESS;
    auto opened = framework_->Node().Open(KxGuidAs<GUID>(DeviceInterfaceGuid), name, &status);
    if (!opened)
        return SimCompleteIrp(irp, NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status);
    std::lock_guard<std::mutex> lock(mutex_);
    files_[file] = std::move(opened);
    return SimCompleteIrp(irp, STATUS_SUCCESS);
}

NTSTATUS FrameworkBridge::OnCleanup(PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    std::shared_ptr<ksim::SimFile> opened;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = files_.find(file);
        if (it != files_.end()) {
            opened = it->second;
            files_.erase(it);
        }
    }
    // The framework runs cleanup and close together once the file's requests are done.
    if (opened)
        opened->Close();
    return SimCompleteIrp(irp, STATUS_SUCCESS);
}

void FrameworkBridge::Track(PIRP irp, std::shared_ptr<PendingIo> pending) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_[irp] = std::move(pending);
}

bool FrameworkBridge::Untrack(PIRP irp) {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.erase(irp) > 0;
}

void FrameworkBridge::OnCancel(PDEVICE_OBJECT device, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    FrameworkBridge* bridge = BridgeOf(device);
    std::shared_ptr<PendingIo> pending;
    {
        std::lock_guard<std::mutex> lock(bridge->mutex_);
        auto it = bridge->pending_.find(irp);
        if (it != bridge->pending_.end())
            pending = it->second;
    }
    // The framework's completion completes the IRP.
    if (pending)
        pending->Cancel();
}

NTSTATUS FrameworkBridge::OnDeviceControl(PIRP irp, bool internal) {
    PIO_STACK_LOCATION l = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = l->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inLength = l->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outLength = l->Parameters.DeviceIoControl.OutputBufferLength;
    const void* input = irp->AssociatedIrp.SystemBuffer;
    IoMarkIrpPending(irp);
    auto finish = [this, irp](const IoResult& result) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pending_.erase(irp) == 0)
                return;
            IoSetCancelRoutine(irp, nullptr);
        }
        if (NT_SUCCESS(result.status))
            CopyOut(irp, result);
        SimCompleteIrp(irp, result.status, NT_SUCCESS(result.status) ? result.information : 0);
    };
    Track(irp, nullptr);
    std::shared_ptr<PendingIo> pending;
    if (internal && !l->FileObject) {
        pending = framework_->Node().SendInternalDeviceControl(code, input, inLength, outLength,
                                                               finish, irp);
    } else {
        std::shared_ptr<ksim::SimFile> file;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = files_.find(l->FileObject);
            if (it != files_.end())
                file = it->second;
        }
        if (!file) {
            Untrack(irp);
            SimCompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
            return STATUS_PENDING;
        }
        pending = file->SendDeviceIoControl(code, input, inLength, outLength, internal, irp);
        auto waiter = std::make_unique<ksim::SimWorker>([pending, finish] {
            pending->Wait();
            finish(pending->Result());
        });
        std::lock_guard<std::mutex> lock(mutex_);
        waiters_.push_back(std::move(waiter));
    }
    bool cancelNow = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = pending_.find(irp);
        if (it == pending_.end())
            return STATUS_PENDING; // completed already
        it->second = pending;
        IoSetCancelRoutine(irp, OnCancel);
        cancelNow = irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr;
    }
    if (cancelNow)
        pending->Cancel();
    return STATUS_PENDING;
}

} // namespace simm
