// The system's side of the I/O manager: driver loading, device stacks, PnP and power IRPs,
// files opened at the top of a stack.
#include "ksim/IoHost.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "IoManagerInternal.h"
#include "SimInternal.h"
#include "ksim/Pool.h"

using namespace ksim;
using namespace ksim::detail;

namespace ksim::detail {
// Plays the system around a driver: it runs the driver's entry and unload routines, puts a bus
// device under each stack and sends IRPs in at the top. Stack requests go through
// SimDeviceStack::Send, whose finish callback stores the outcome in a state shared with the
// returned SimIrp and then signals it. The synchronous calls are Send, then Wait, then Result. A
// driver must be loaded before AddDevice can build a stack on it, and files are opened on the
// finished stack. Unload reports device objects, IRPs and pool blocks left behind.
extern std::atomic<ULONG> g_osMajor, g_osMinor, g_osBuild;
}

namespace {

// The result borrows the string's storage, so the string must outlive it and stay unchanged.
// Lengths are in bytes without the terminator: u"abc" gives Length 6.
UNICODE_STRING Counted(std::u16string& s) {
    UNICODE_STRING u;
    u.Buffer = s.data();
    u.Length = static_cast<USHORT>(s.size() * sizeof(WCHAR));
    u.MaximumLength = u.Length;
    return u;
}

// The bus driver under every stack: it completes PnP and power IRPs with success and
// refuses everything else.
NTSTATUS BusDispatch(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = irp->IoStatus.Status;
    if (location->MajorFunction == IRP_MJ_PNP || location->MajorFunction == IRP_MJ_POWER)
        status = STATUS_SUCCESS;
    else
        status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Status = status;
    // The IRP may be freed by the time this returns, so the status to return is kept in a local.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

DRIVER_OBJECT& BusDriver() {
    // Built once, on first use, and shared: the bottom devices of all stacks hang on this one
    // driver object.
    static DRIVER_OBJECT bus = [] {
        DRIVER_OBJECT d{};
        for (auto& f : d.MajorFunction)
            f = BusDispatch;
        return d;
    }();
    return bus;
}

} // namespace

// The status is handed back from the parameter, so a dispatch routine can end with this call
// although the IRP may already be gone.
NTSTATUS ksim::SimCompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

namespace {
// STATUS_MORE_PROCESSING_REQUIRED stops the unwinding in IofCompleteRequest, so the IRP goes back
// to the caller of SimForwardIrpAndWait, which must complete it again.
NTSTATUS KeepIrp(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}
} // namespace

NTSTATUS ksim::SimForwardIrpAndWait(PDEVICE_OBJECT lower, PIRP irp) {
    // The event can live on this stack frame because the function does not return before KeepIrp
    // has run: either inside IoCallDriver or during the wait.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // The copy resets the control flags of the next location, so the completion routine has to be
    // set after it.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, KeepIrp, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // Read from the IRP, which is still held here; the value IoCallDriver returned may have been
    // just STATUS_PENDING.
    return irp->IoStatus.Status;
}

// ---- SimWdmDriver

SimWdmDriver::SimWdmDriver() = default;

SimWdmDriver::~SimWdmDriver() {
    if (loaded_)
        Unload();
}

NTSTATUS SimWdmDriver::Load(PDRIVER_INITIALIZE entry, const std::u16string& serviceName,
                            ULONG poolTag) {
    // Both structures start blank, so nothing of an earlier load survives into this one.
    object_ = DRIVER_OBJECT{};
    extension_ = DRIVER_EXTENSION{};
    object_.Type = 4;
    object_.Size = sizeof(object_);
    object_.DriverExtension = &extension_;
    extension_.DriverObject = &object_;
    serviceName_ = serviceName;
    // Kept in a member because registryString_ points into it; serviceName_ is kept for
    // ServiceKeyName in the same way.
    registryPath_ = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + serviceName;
    registryString_ = Counted(registryPath_);
    extension_.ServiceKeyName = Counted(serviceName_);
    poolTag_ = poolTag;
    // Taken before the entry routine runs, so that the pool it allocates falls after the mark
    // Unload starts from.
    poolBaseline_ = SimPool::AllocationCount();
    NTSTATUS status = entry(&object_, &registryString_);
    // After a failed entry this stays false, and neither Unload nor the destructor calls
    // DriverUnload.
    loaded_ = NT_SUCCESS(status);
    return status;
}

void SimWdmDriver::Unload() {
    if (!loaded_)
        return;
    // Cleared first, so a second Unload or the destructor does nothing.
    loaded_ = false;
    // Devices are checked before DriverUnload, since they should be gone by then; IRPs and pool
    // are checked after it, because the routine may still free them.
    if (object_.DeviceObject)
        SimVerifier::Report(SimCheck::ObjectLeak,
                            Format("driver unloads with %zu device objects left",
                                   LiveDeviceObjects(&object_)));
    if (object_.DriverUnload)
        object_.DriverUnload(&object_);
    // The count covers the whole I/O manager, not just the IRPs of this driver.
    if (size_t irps = LiveIrps())
        SimVerifier::Report(SimCheck::RequestLeak, Format("%zu IRPs alive at driver unload", irps));
    for (const SimPoolBlock& block : SimPool::LiveBlocks(poolBaseline_))
        if (block.tag == poolTag_)
            SimVerifier::Report(SimCheck::PoolLeak,
                                Format("driver unload: %zu bytes (tag %s, allocation %zu) not freed",
                                       block.size, SimPool::TagText(block.tag).c_str(),
                                       block.serial));
}

// ---- SimIrp

struct SimIrp::State {
    // Guards the fields that the finish callback shares with Cancel and Result.
    std::mutex mutex;
    // A notification event stays signalled, so Wait and Done can be called repeatedly after the
    // end.
    KEVENT done;
    bool finished = false;
    PIRP irp = nullptr; // while out
    // Cancel calls that are using the IRP without the mutex; its memory must not be freed while
    // this is above zero.
    int cancelling = 0;
    // Set when the IRP finished during a Cancel; the last Cancel to leave then frees it.
    bool releaseDeferred = false;
    IoResult result;
    size_t outputLength = 0;
    void* systemBuffer = nullptr;
    State() { KeInitializeEvent(&done, NotificationEvent, FALSE); }
};

SimIrp::SimIrp(std::shared_ptr<State> state) : state_(std::move(state)) {}
// Dropping the handle neither cancels nor waits: the finish callback holds its own reference to
// the state.
SimIrp::~SimIrp() = default;

// The timeout is in 100-ns units and is negated because a negative due time is relative: 10000
// waits up to 1 ms. Zero polls, and a negative timeout waits without limit.
bool SimIrp::Wait(int64_t timeout) {
    LARGE_INTEGER t;
    t.QuadPart = -timeout;
    return KeWaitForSingleObject(&state_->done, Executive, KernelMode, FALSE,
                                 timeout < 0 ? nullptr : &t) == STATUS_SUCCESS;
}

bool SimIrp::Done() const { return KeReadStateEvent(&state_->done) != 0; }

// Until the IRP has finished, this returns the initial, empty result.
IoResult SimIrp::Result() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->result;
}

bool SimIrp::Cancel() {
    PIRP irp;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // The irp field is not cleared at the end, so finished is what shows that the pointer is
        // no longer usable.
        if (state_->finished || !state_->irp)
            return false;
        irp = state_->irp;
        state_->cancelling++;
    }
    // Called without the mutex: a cancel routine may complete the IRP at once, and the finish
    // callback locks the same non-recursive mutex.
    BOOLEAN cancelled = IoCancelIrp(irp);
    bool release = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // With two Cancel calls inside when the IRP finishes, the count goes from 2 to 1 and then
        // to 0, and only the second call releases it.
        if (--state_->cancelling == 0 && state_->releaseDeferred)
            release = true;
    }
    if (release)
        ReleaseIrp(irp);
    // True means that a cancel routine was called, not that the IRP has completed.
    return cancelled;
}

// ---- SimDeviceStack

SimDeviceStack::SimDeviceStack() {
    // On failure pdo_ stays null, which is why the later uses test it.
    IoCreateDevice(&BusDriver(), 0, nullptr, 0x22, 0, FALSE, &pdo_);
    if (pdo_)
        pdo_->Flags &= ~DO_DEVICE_INITIALIZING;
}

SimDeviceStack::~SimDeviceStack() {
    // A stack with drivers on it gets its remove IRP first, so that they can detach and delete
    // their devices before the bus device goes.
    if (!removed_ && pdo_ && pdo_->AttachedDevice)
        Remove();
    if (pdo_)
        IoDeleteDevice(pdo_);
}

PDEVICE_OBJECT SimDeviceStack::Top() {
    // Attaching and detaching change these links under the same lock.
    std::lock_guard<std::recursive_mutex> lock(Io().mutex);
    PDEVICE_OBJECT top = pdo_;
    while (top && top->AttachedDevice)
        top = top->AttachedDevice;
    return top;
}

NTSTATUS SimDeviceStack::AddDevice(SimWdmDriver& driver) {
    PDRIVER_OBJECT object = driver.Object();
    if (!object->DriverExtension || !object->DriverExtension->AddDevice)
        return STATUS_INVALID_DEVICE_REQUEST;
    // The driver gets the bottom device, not the top; IoAttachDeviceToDeviceStack finds the top,
    // so each later driver lands above the earlier ones.
    return object->DriverExtension->AddDevice(object, pdo_);
}

// Builds the IRP, hooks its end and passes it to the top device. The setup function runs before
// this returns, so it may capture the caller's locals by reference. The user buffer is passed on
// as a bare pointer and must last until the IRP finishes.
std::shared_ptr<SimIrp> SimDeviceStack::Send(PFILE_OBJECT file, SimProcess* process,
                                             const std::vector<uint8_t>& input, size_t outputLength,
                                             std::function<void(PIO_STACK_LOCATION)> setup,
                                             PVOID userBuffer) {
    auto state = std::make_shared<SimIrp::State>();
    PDEVICE_OBJECT top = Top();
    std::shared_ptr<IrpRecord> record;
    PIRP irp = AllocateIrp(top->StackSize, IrpKind::Host, &record);
    // Replaces the current process id, which AllocateIrp filled in, when a process is named.
    record->processId = process ? process->Id() : SimProcess::CurrentId();
    irp->RequestorMode = UserMode;
    irp->Tail.Overlay.OriginalFileObject = file;
    irp->UserBuffer = userBuffer;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->FileObject = file;
    setup(next);
    // PnP IRPs start as not supported, so a driver that does not handle one can pass it down with
    // the status untouched.
    if (next->MajorFunction == IRP_MJ_PNP)
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    // One zeroed buffer serves both directions: 4 bytes in and 16 out allocate 16, of which the
    // last 12 start as zero.
    size_t bytes = std::max(input.size(), outputLength);
    if (bytes) {
        state->systemBuffer = calloc(1, bytes);
        if (!input.empty())
            memcpy(state->systemBuffer, input.data(), input.size());
        irp->AssociatedIrp.SystemBuffer = state->systemBuffer;
    }
    state->outputLength = outputLength;
    state->irp = irp;
    // Hooked up before the IRP is sent, since it may finish inside IoCallDriver.
    record->onFinish = [state](PIRP done) {
        bool release;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->result.status = done->IoStatus.Status;
            state->result.information = done->IoStatus.Information;
            if (NT_SUCCESS(done->IoStatus.Status) && state->systemBuffer) {
                // Information is capped by the room asked for: 20 reported for an output of 8
                // copies 8.
                size_t n = std::min<size_t>(done->IoStatus.Information, state->outputLength);
                auto* p = static_cast<uint8_t*>(state->systemBuffer);
                state->result.output.assign(p, p + n);
            }
            free(state->systemBuffer);
            state->systemBuffer = nullptr;
            state->finished = true;
            release = state->cancelling == 0;
            state->releaseDeferred = !release;
        }
        if (release)
            ReleaseIrp(done);
        // Signalled last, so whoever wakes finds the result stored and, unless a Cancel is still
        // using it, the IRP released.
        KeSetEvent(&state->done, IO_NO_INCREMENT, FALSE);
    };
    {
        // Dispatch routines that run in this call see the requesting process as the current one.
        SimProcessScope scope(process ? process : SimProcess::Current());
        IoCallDriver(top, irp);
    }
    return std::shared_ptr<SimIrp>(new SimIrp(state));
}

NTSTATUS SimDeviceStack::SendPnp(UCHAR minor) {
    auto irp = Send(nullptr, nullptr, {}, 0, [minor](PIO_STACK_LOCATION l) {
        l->MajorFunction = IRP_MJ_PNP;
        l->MinorFunction = minor;
    });
    irp->Wait();
    return irp->Result().status;
}

NTSTATUS SimDeviceStack::Remove() {
    NTSTATUS status = SendPnp(IRP_MN_REMOVE_DEVICE);
    // Set whatever the status, so the destructor does not send a second remove.
    removed_ = true;
    return status;
}

NTSTATUS SimDeviceStack::SendDevicePower(UCHAR minor, DEVICE_POWER_STATE state) {
    auto irp = Send(nullptr, nullptr, {}, 0, [minor, state](PIO_STACK_LOCATION l) {
        l->MajorFunction = IRP_MJ_POWER;
        l->MinorFunction = minor;
        l->Parameters.Power.Type = DevicePowerState;
        l->Parameters.Power.State.DeviceState = state;
        l->Parameters.Power.ShutdownType = PowerActionSleep;
    });
    irp->Wait();
    return irp->Result().status;
}

NTSTATUS SimDeviceStack::QueryDevicePower(DEVICE_POWER_STATE state) {
    return SendDevicePower(IRP_MN_QUERY_POWER, state);
}

NTSTATUS SimDeviceStack::SetDevicePower(DEVICE_POWER_STATE state) {
    NTSTATUS status = SendDevicePower(IRP_MN_SET_POWER, state);
    // A refused request leaves the recorded state as it was; a query does not touch it at all.
    if (NT_SUCCESS(status))
        power_ = state;
    return status;
}

std::unique_ptr<SimWdmFile> SimDeviceStack::Open(const std::u16string& fileName, NTSTATUS* status,
                                                 SimProcess* process) {
    std::unique_ptr<SimWdmFile> file(
        new SimWdmFile(*this, process ? process : SimProcess::Current()));
    file->name_ = fileName;
    // Points into name_, so the name has to be stored in the file first.
    file->file_->FileName = Counted(file->name_);
    file->file_->DeviceObject = Top();
    auto irp = Send(file->Object(), file->process_, {}, 0,
                    [](PIO_STACK_LOCATION l) { l->MajorFunction = IRP_MJ_CREATE; });
    irp->Wait();
    NTSTATUS result = irp->Result().status;
    if (status)
        *status = result;
    // A file whose create failed is destroyed with open_ still false, so no cleanup or close is
    // sent for it.
    if (!NT_SUCCESS(result))
        return nullptr;
    file->open_ = true;
    return file;
}

std::unique_ptr<SimWdmFile> SimDeviceStack::OpenRelative(SimWdmFile& related,
                                                         const std::u16string& fileName,
                                                         NTSTATUS* status) {
    std::unique_ptr<SimWdmFile> file(new SimWdmFile(*this, related.process_));
    file->name_ = fileName;
    file->file_->FileName = Counted(file->name_);
    file->file_->DeviceObject = Top();
    // A bare pointer: the related file must stay alive as long as a driver may follow it.
    file->file_->RelatedFileObject = related.Object();
    auto irp = Send(file->Object(), file->process_, {}, 0,
                    [](PIO_STACK_LOCATION l) { l->MajorFunction = IRP_MJ_CREATE; });
    irp->Wait();
    NTSTATUS result = irp->Result().status;
    if (status)
        *status = result;
    if (!NT_SUCCESS(result))
        return nullptr;
    file->open_ = true;
    return file;
}

// ---- SimWdmFile

SimWdmFile::SimWdmFile(SimDeviceStack& stack, SimProcess* process)
    : stack_(stack), process_(process), file_(new FILE_OBJECT{}) {
    file_->Type = 5;
    file_->Size = sizeof(FILE_OBJECT);
}

// Close sends through the stack the file refers to, so the stack must outlive its files.
SimWdmFile::~SimWdmFile() {
    if (open_)
        Close();
}

// Send copies the input, so the caller's vector may go once this returns. The data travels in a
// system buffer whatever transfer method the code carries.
std::shared_ptr<SimIrp> SimWdmFile::DeviceIoControlAsync(ULONG code,
                                                         const std::vector<uint8_t>& input,
                                                         size_t outputLength, bool internal) {
    return stack_.Send(file_.get(), process_, input, outputLength,
                       [&](PIO_STACK_LOCATION l) {
                           l->MajorFunction =
                               internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
                           l->Parameters.DeviceIoControl.IoControlCode = code;
                           l->Parameters.DeviceIoControl.InputBufferLength =
                               static_cast<ULONG>(input.size());
                           l->Parameters.DeviceIoControl.OutputBufferLength =
                               static_cast<ULONG>(outputLength);
                       });
}

// Passes raw pointers instead of a system buffer, and waits so that both vectors outlive the IRP.
// The driver writes straight into output; the output in the returned result stays empty.
IoResult SimWdmFile::DeviceIoControlNeither(ULONG code, const std::vector<uint8_t>& input,
                                            std::vector<uint8_t>& output) {
    std::vector<uint8_t> in = input;
    auto irp = stack_.Send(
        file_.get(), process_, {}, 0,
        [&](PIO_STACK_LOCATION l) {
            l->MajorFunction = IRP_MJ_DEVICE_CONTROL;
            l->Parameters.DeviceIoControl.IoControlCode = code;
            l->Parameters.DeviceIoControl.InputBufferLength = static_cast<ULONG>(in.size());
            l->Parameters.DeviceIoControl.OutputBufferLength = static_cast<ULONG>(output.size());
            l->Parameters.DeviceIoControl.Type3InputBuffer = in.empty() ? nullptr : in.data();
        },
        output.empty() ? nullptr : output.data());
    irp->Wait();
    return irp->Result();
}

IoResult SimWdmFile::DeviceIoControl(ULONG code, const std::vector<uint8_t>& input,
                                     size_t outputLength, bool internal) {
    auto irp = DeviceIoControlAsync(code, input, outputLength, internal);
    irp->Wait();
    return irp->Result();
}

NTSTATUS SimWdmFile::Close() {
    if (!open_)
        return STATUS_INVALID_HANDLE;
    // Cleared before sending, so neither a second Close nor the destructor repeats the pair.
    open_ = false;
    auto cleanup = stack_.Send(file_.get(), process_, {}, 0,
                               [](PIO_STACK_LOCATION l) { l->MajorFunction = IRP_MJ_CLEANUP; });
    cleanup->Wait();
    // Close follows only after cleanup has completed, the order drivers rely on; its status alone
    // is returned.
    auto close = stack_.Send(file_.get(), process_, {}, 0,
                             [](PIO_STACK_LOCATION l) { l->MajorFunction = IRP_MJ_CLOSE; });
    close->Wait();
    return close->Result().status;
}

// ---- SimIoManager

size_t SimIoManager::LiveIrps() { return ksim::detail::LiveIrps(); }
// Null selects the devices of all drivers, the bus devices included.
size_t SimIoManager::LiveDeviceObjects() { return ksim::detail::LiveDeviceObjects(nullptr); }

void SimIoManager::SetOsVersion(ULONG major, ULONG minor, ULONG build) {
    g_osMajor = major;
    g_osMinor = minor;
    g_osBuild = build;
}
