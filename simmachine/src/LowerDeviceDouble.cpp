#include <algorithm>
#include <cstring>

#include <kx/KxAvStreamMessages.h>
#include <kx/KxBufferLayout.h>
#include <kx/KxIoctl.h>

#include "ksim/Clock.h"
#include "ksim/IoHost.h"
#include "simmachine/WdmLowerDevices.h"

namespace simm {

namespace {

DRIVER_OBJECT& DoubleDriver() {
    static DRIVER_OBJECT driver = [] {
        DRIVER_OBJECT d{};
        for (auto& f : d.MajorFunction)
            f = LowerDeviceDouble::Dispatch;
        return d;
    }();
    return driver;
}

LowerDeviceDouble* DoubleOf(PDEVICE_OBJECT device) {
    return *static_cast<LowerDeviceDouble**>(device->DeviceExtension);
}

using ksim::SimCompleteIrp;

template <class T> std::vector<uint8_t> Bytes(const T& value) {
    std::vector<uint8_t> out(sizeof(T));
    memcpy(out.data(), &value, sizeof(T));
    return out;
}

} // namespace

std::unique_ptr<LowerDeviceDouble> LowerDeviceDouble::Attach(PDEVICE_OBJECT pdo) {
    std::unique_ptr<LowerDeviceDouble> d(new LowerDeviceDouble);
    if (!NT_SUCCESS(IoCreateDevice(&DoubleDriver(), sizeof(LowerDeviceDouble*), nullptr, 0x22, 0,
                                   FALSE, &d->device_)))
        return nullptr;
    *static_cast<LowerDeviceDouble**>(d->device_->DeviceExtension) = d.get();
    d->lower_ = IoAttachDeviceToDeviceStack(d->device_, pdo);
    d->device_->Flags &= ~DO_DEVICE_INITIALIZING;
    d->buffer_.assign(kAvStreamBufferSize, 0);
    d->SetProductId(0xA361);
    AvsmSharedBufferReply buffer{};
    buffer.header = MessageHeader{sizeof(buffer), AVSM_GET_SHARED_BUFFER, 0};
    buffer.size = kAvStreamBufferSize;
    buffer.address = reinterpret_cast<uintptr_t>(d->buffer_.data());
    d->SetMessageAnswer(AVSM_GET_SHARED_BUFFER, Reply(Kind::Immediate, STATUS_SUCCESS, Bytes(buffer)));
    return d;
}

LowerDeviceDouble::~LowerDeviceDouble() {
    Drain();
    while (Held() > 0)
        CompleteHeld(STATUS_CANCELLED);
    if (device_) {
        if (lower_)
            IoDetachDevice(lower_);
        IoDeleteDevice(device_);
    }
}

void LowerDeviceDouble::SetProductId(uint16_t productId) {
    AvsmProductIdReply reply{};
    reply.header = MessageHeader{sizeof(reply), AVSM_GET_PID, 0};
    reply.productId = productId;
    SetMessageAnswer(AVSM_GET_PID, Reply(Kind::Immediate, STATUS_SUCCESS, Bytes(reply)));
}

void LowerDeviceDouble::SetMessageAnswer(uint32_t messageId, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    messageAnswers_[messageId] = std::move(answer);
}

void LowerDeviceDouble::SetCodeAnswer(uint32_t code, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    codeAnswers_[code] = std::move(answer);
}

std::vector<uint8_t> LowerDeviceDouble::LastInput(uint32_t key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = inputs_.find(key);
    return it == inputs_.end() ? std::vector<uint8_t>{} : it->second;
}

size_t LowerDeviceDouble::Received(uint32_t key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = received_.find(key);
    return it == received_.end() ? 0 : it->second;
}

size_t LowerDeviceDouble::Held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
}

void LowerDeviceDouble::Finish(PIRP irp, const Answer& answer) {
    PIO_STACK_LOCATION l = IoGetCurrentIrpStackLocation(irp);
    const ULONG outLength = l->Parameters.DeviceIoControl.OutputBufferLength;
    ULONG_PTR information = 0;
    if (NT_SUCCESS(answer.status)) {
        size_t n = std::min<size_t>(answer.reply.size(), outLength);
        void* target =
            irp->MdlAddress ? irp->MdlAddress->MappedSystemVa : irp->AssociatedIrp.SystemBuffer;
        if (target && n)
            memcpy(target, answer.reply.data(), n);
        // A well-behaved driver never reports more than the output holds.
        information = answer.information == ~ULONG_PTR(0) ? n : answer.information;
        information = std::min<ULONG_PTR>(information, outLength);
    }
    SimCompleteIrp(irp, answer.status, information);
}

void LowerDeviceDouble::CompleteHeld(NTSTATUS status, const std::vector<uint8_t>& reply) {
    PIRP irp;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (held_.empty())
            return;
        irp = held_.front();
        held_.erase(held_.begin());
        IoSetCancelRoutine(irp, nullptr);
    }
    Answer answer;
    answer.status = status;
    answer.reply = reply;
    Finish(irp, answer);
}

void LowerDeviceDouble::Drain() {
    std::vector<std::unique_ptr<ksim::SimWorker>> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers)
        w->Join();
}

void LowerDeviceDouble::OnCancel(PDEVICE_OBJECT device, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    LowerDeviceDouble* d = DoubleOf(device);
    {
        std::lock_guard<std::mutex> lock(d->mutex_);
        auto it = std::find(d->held_.begin(), d->held_.end(), irp);
        if (it == d->held_.end())
            return;
        d->held_.erase(it);
    }
    SimCompleteIrp(irp, STATUS_CANCELLED);
}

NTSTATUS LowerDeviceDouble::OnControl(PIRP irp) {
    PIO_STACK_LOCATION l = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = l->Parameters.DeviceIoControl.IoControlCode;
    Answer answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uint32_t key = code;
        const std::map<uint32_t, Answer>* table = &codeAnswers_;
        if (code == KX_IOCTL_MESSAGE && irp->AssociatedIrp.SystemBuffer &&
            l->Parameters.DeviceIoControl.InputBufferLength >= sizeof(MessageHeader)) {
            MessageHeader header;
            memcpy(&header, irp->AssociatedIrp.SystemBuffer, sizeof(header));
            key = header.id;
            table = &messageAnswers_;
        }
        received_[key]++;
        const auto* in = static_cast<const uint8_t*>(irp->AssociatedIrp.SystemBuffer);
        inputs_[key].assign(in, in ? in + l->Parameters.DeviceIoControl.InputBufferLength : in);
        auto it = table->find(key);
        if (it == table->end())
            answer.status = STATUS_INVALID_DEVICE_REQUEST;
        else
            answer = it->second;
    }
    switch (answer.kind) {
    case Kind::Immediate:
        Finish(irp, answer);
        return answer.status;
    case Kind::Pending:
    case Kind::UntilCancel: {
        IoMarkIrpPending(irp);
        std::lock_guard<std::mutex> lock(mutex_);
        held_.push_back(irp);
        if (answer.kind == Kind::UntilCancel) {
            IoSetCancelRoutine(irp, OnCancel);
            if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
                held_.pop_back();
                SimCompleteIrp(irp, STATUS_CANCELLED);
            }
        }
        return STATUS_PENDING;
    }
    case Kind::LateAt: {
        IoMarkIrpPending(irp);
        auto worker = std::make_unique<ksim::SimWorker>([irp, answer] {
            int64_t wait = answer.at - ksim::SimClock::Now();
            if (wait > 0) {
                LARGE_INTEGER interval;
                interval.QuadPart = -wait;
                KeDelayExecutionThread(KernelMode, FALSE, &interval);
            }
            Finish(irp, answer);
        });
        std::lock_guard<std::mutex> lock(mutex_);
        workers_.push_back(std::move(worker));
        return STATUS_PENDING;
    }
    }
    return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS LowerDeviceDouble::Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    LowerDeviceDouble* d = DoubleOf(device);
    PIO_STACK_LOCATION l = IoGetCurrentIrpStackLocation(irp);
    switch (l->MajorFunction) {
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
    case IRP_MJ_DEVICE_CONTROL: return d->OnControl(irp);
    case IRP_MJ_CREATE:
    case IRP_MJ_CLEANUP:
    case IRP_MJ_CLOSE: {
        std::lock_guard<std::mutex> lock(d->mutex_);
        d->received_[0x1000 + l->MajorFunction]++;
    }
        return SimCompleteIrp(irp, STATUS_SUCCESS);
    case IRP_MJ_PNP:
    case IRP_MJ_POWER: {
        const bool remove = l->MajorFunction == IRP_MJ_PNP && l->MinorFunction == IRP_MN_REMOVE_DEVICE;
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        NTSTATUS status = IoCallDriver(d->lower_, irp);
        if (remove) {
            IoDetachDevice(d->lower_);
            IoDeleteDevice(d->device_);
            d->device_ = nullptr;
        }
        return status;
    }
    default: return SimCompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

} // namespace simm
