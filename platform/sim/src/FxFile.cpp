// File objects: create, cleanup then close, and the requests sent on them.
#include "FxTypes.h"
#include "ksim/Faults.h"

using namespace ksim;
using namespace ksim::detail;

namespace {

constexpr int64_t kCloseDrainLimit = 60 * kSimTicksPerSecond;

std::shared_ptr<FxFile> GetFile(WDFFILEOBJECT handle, const char* function) {
    return FxGet<FxFile>(handle, FxType::File, function);
}

bool StartsWithFolded(const std::u16string& text, const std::u16string& prefix) {
    if (prefix.size() > text.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (RtlUpcaseUnicodeChar(text[i]) != RtlUpcaseUnicodeChar(prefix[i]))
            return false;
    return true;
}

} // namespace

KPLAT_API PUNICODE_STRING WdfFileObjectGetFileName(WDFFILEOBJECT handle) {
    auto file = GetFile(handle, "WdfFileObjectGetFileName");
    return file ? &file->nameString : nullptr;
}

KPLAT_API WDFDEVICE WdfFileObjectGetDevice(WDFFILEOBJECT handle) {
    auto file = GetFile(handle, "WdfFileObjectGetDevice");
    if (!file)
        return nullptr;
    auto device = file->device.lock();
    return device ? static_cast<WDFDEVICE>(device->Handle()) : nullptr;
}

KPLAT_API PFILE_OBJECT WdfFileObjectWdmGetFileObject(WDFFILEOBJECT handle) {
    auto file = GetFile(handle, "WdfFileObjectWdmGetFileObject");
    return file ? reinterpret_cast<PFILE_OBJECT>(file->Handle()) : nullptr;
}

KPLAT_API ULONG KplatFileObjectGetProcessId(PFILE_OBJECT fileObject) {
    auto file = GetFile(reinterpret_cast<WDFFILEOBJECT>(fileObject), "KplatFileObjectGetProcessId");
    return file ? file->processId : 0;
}

namespace ksim {

SimFile::SimFile(std::shared_ptr<detail::FxFile> file) : file_(std::move(file)) {}
SimFile::~SimFile() = default;

bool SimFile::IsOpen() const {
    std::lock_guard<std::mutex> lock(FxLock());
    return file_->open;
}

WDFFILEOBJECT SimFile::Handle() const { return static_cast<WDFFILEOBJECT>(file_->Handle()); }

size_t SimFile::OutstandingRequests() const {
    std::lock_guard<std::mutex> lock(Sched().mutex);
    return static_cast<size_t>(file_->outstanding);
}

std::shared_ptr<PendingIo> SimFile::SendDeviceIoControl(ULONG code, const void* input,
                                                        size_t inputLength, size_t outputLength,
                                                        bool internal, PIRP irp) {
    auto device = file_->device.lock();
    bool usable;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        usable = file_->open && !file_->cleanedUp && device && device->pnp != PnpState::Removed &&
                 !device->deleted;
    }
    if (!device) {
        auto orphan = std::make_shared<FxRequest>();
        orphan->done = true;
        orphan->result.status = STATUS_NO_SUCH_DEVICE;
        return std::make_shared<PendingIo>(orphan);
    }
    auto request = NewSystemRequest(device, file_,
                                    internal ? WdfRequestTypeDeviceControlInternal
                                             : WdfRequestTypeDeviceControl,
                                    code, input, inputLength, outputLength, irp);
    auto pending = std::make_shared<PendingIo>(request);
    if (!usable) {
        {
            std::lock_guard<std::mutex> lock(FxLock());
            request->state = RequestState::Presented;
        }
        CompleteRequest(request, STATUS_NO_SUCH_DEVICE, 0, "request on a closed handle");
        return pending;
    }
    SubmitIo(device, request);
    return pending;
}

NTSTATUS SimFile::Close() {
    {
        std::lock_guard<std::mutex> lock(FxLock());
        if (!file_->open || file_->cleanedUp)
            return STATUS_SUCCESS; // closed already (by the system at removal)
        file_->cleanedUp = true;
    }
    auto device = file_->device.lock();
    const WDF_FILEOBJECT_CONFIG* config = device ? &device->init.fileConfig : nullptr;
    auto handle = static_cast<WDFFILEOBJECT>(file_->Handle());
    {
        SimProcessScope scope(file_->process);
        if (config && config->EvtFileCleanup)
            config->EvtFileCleanup(handle);
    }
    // Close comes once no request of the file is outstanding.
    {
        Scheduler& s = Sched();
        std::unique_lock<std::mutex> lock(s.mutex);
        int64_t deadline = s.NowLocked() + kCloseDrainLimit;
        while (file_->outstanding > 0 && s.NowLocked() < deadline)
            s.BlockLocked(lock, deadline);
        if (file_->outstanding > 0) {
            int left = file_->outstanding;
            lock.unlock();
            SimVerifier::Report(SimCheck::RequestLeak,
                                Format("handle close: %d requests of the file still pending after "
                                       "a simulated minute",
                                       left));
        }
    }
    {
        // The close comes in an arbitrary process: the last reference may go anywhere.
        SimProcessScope scope(nullptr);
        if (config && config->EvtFileClose)
            config->EvtFileClose(handle);
    }
    {
        std::lock_guard<std::mutex> lock(FxLock());
        file_->open = false;
    }
    FxDelete(*file_);
    return STATUS_SUCCESS;
}

std::shared_ptr<SimFile> SimDeviceNode::Open(const GUID& interfaceClass,
                                             const std::u16string& fileName, NTSTATUS* status) {
    NTSTATUS ignored;
    NTSTATUS& result = status ? *status : ignored;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        if (device_->pnp != PnpState::Started || device_->deleted) {
            result = STATUS_NO_SUCH_DEVICE;
            return nullptr;
        }
        for (const auto& [guid, reference] : device_->interfaces)
            if (IsEqualGUID(guid, interfaceClass) &&
                (reference.empty() || StartsWithFolded(fileName, u"\\" + reference)))
                found = true;
    }
    if (!found) {
        result = STATUS_OBJECT_NAME_NOT_FOUND;
        return nullptr;
    }
    auto file = std::make_shared<FxFile>();
    file->device = device_;
    if (!fileName.empty()) {
        file->name = std::make_unique<WCHAR[]>(fileName.size());
        std::copy(fileName.begin(), fileName.end(), file->name.get());
    }
    file->nameString.Buffer = file->name.get();
    file->nameString.Length = static_cast<USHORT>(fileName.size() * sizeof(WCHAR));
    file->nameString.MaximumLength = file->nameString.Length;
    file->process = SimProcess::Current();
    file->processId = SimProcess::CurrentId();
    PWDF_OBJECT_ATTRIBUTES attributes =
        device_->init.hasFileAttributes ? &device_->init.fileAttributes : nullptr;
    result = FxRegister(file, attributes, device_.get(), "file create");
    if (!NT_SUCCESS(result))
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        file->open = true;
        device_->files.push_back(file);
    }
    PFN_WDF_DEVICE_FILE_CREATE create = device_->init.fileConfig.EvtDeviceFileCreate;
    if (create) {
        auto request = NewSystemRequest(device_, file, WdfRequestTypeCreate, 0, nullptr, 0, 0);
        {
            std::lock_guard<std::mutex> lock(FxLock());
            request->state = RequestState::Presented;
        }
        create(Handle(), static_cast<WDFREQUEST>(request->Handle()),
               static_cast<WDFFILEOBJECT>(file->Handle()));
        WaitRequestDone(*request, -1);
        result = request->result.status;
    } else {
        result = STATUS_SUCCESS;
    }
    if (!NT_SUCCESS(result)) {
        {
            std::lock_guard<std::mutex> lock(FxLock());
            file->open = false;
        }
        FxDelete(*file);
        return nullptr;
    }
    return std::shared_ptr<SimFile>(new SimFile(file));
}

} // namespace ksim

namespace ksim {

void SimFramework::EndProcess(SimProcess& process) {
    // The process's pending requests are cancelled, then its handles closed.
    for (auto& object : FxSnapshot(FxType::Request)) {
        auto request = std::static_pointer_cast<FxRequest>(object);
        auto file = request->file.lock();
        if (request->systemRequest && file && file->processId == process.Id())
            CancelRequest(request);
    }
    for (auto& object : FxSnapshot(FxType::File)) {
        auto file = std::static_pointer_cast<FxFile>(object);
        if (file->processId != process.Id())
            continue;
        SimFile handle(file);
        handle.Close();
    }
}

} // namespace ksim
