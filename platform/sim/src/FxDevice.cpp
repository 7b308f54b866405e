// Framework devices and the PnP sequence the system drives.
#include "FxTypes.h"
#include "ksim/Faults.h"

using namespace ksim;
using namespace ksim::detail;

namespace {

bool InitUsable(PWDFDEVICE_INIT init, const char* function) {
    if (!init || init->consumed) {
        SimVerifier::Report(SimCheck::InvalidHandle,
                            Format("%s: the device-init structure is not usable", function));
        return false;
    }
    return true;
}

std::shared_ptr<FxDevice> GetDevice(WDFDEVICE handle, const char* function) {
    return FxGet<FxDevice>(handle, FxType::Device, function);
}

std::vector<std::shared_ptr<FxFile>> OpenFilesOf(FxDevice& device) {
    std::vector<std::shared_ptr<FxFile>> files;
    std::lock_guard<std::mutex> lock(FxLock());
    for (auto& weak : device.files)
        if (auto f = weak.lock())
            if (f->open)
                files.push_back(f);
    return files;
}

} // namespace

KPLAT_API VOID WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT init,
                                                      PWDF_PNPPOWER_EVENT_CALLBACKS callbacks) {
    if (InitUsable(init, "WdfDeviceInitSetPnpPowerEventCallbacks"))
        init->pnp = *callbacks;
}

KPLAT_API VOID WdfDeviceInitSetRequestAttributes(PWDFDEVICE_INIT init,
                                                 PWDF_OBJECT_ATTRIBUTES attributes) {
    if (!InitUsable(init, "WdfDeviceInitSetRequestAttributes"))
        return;
    init->hasRequestAttributes = true;
    init->requestAttributes = *attributes;
    init->requestAttributes.ParentObject = nullptr;
}

KPLAT_API VOID WdfDeviceInitSetFileObjectConfig(PWDFDEVICE_INIT init,
                                                PWDF_FILEOBJECT_CONFIG config,
                                                PWDF_OBJECT_ATTRIBUTES attributes) {
    if (!InitUsable(init, "WdfDeviceInitSetFileObjectConfig"))
        return;
    init->fileConfig = *config;
    init->hasFileAttributes = attributes != nullptr;
    if (attributes) {
        init->fileAttributes = *attributes;
        init->fileAttributes.ParentObject = nullptr;
    }
}

KPLAT_API VOID WdfDeviceInitSetIoType(PWDFDEVICE_INIT init, WDF_DEVICE_IO_TYPE ioType) {
    if (InitUsable(init, "WdfDeviceInitSetIoType"))
        init->ioType = ioType;
}

KPLAT_API VOID WdfDeviceInitSetDeviceType(PWDFDEVICE_INIT init, DEVICE_TYPE deviceType) {
    if (InitUsable(init, "WdfDeviceInitSetDeviceType"))
        init->deviceType = deviceType;
}

KPLAT_API VOID WdfDeviceInitSetExclusive(PWDFDEVICE_INIT init, BOOLEAN exclusive) {
    if (InitUsable(init, "WdfDeviceInitSetExclusive"))
        init->exclusive = exclusive != FALSE;
}

KPLAT_API VOID WdfDeviceInitSetIoInCallerContextCallback(PWDFDEVICE_INIT init,
                                                         PFN_WDF_IO_IN_CALLER_CONTEXT callback) {
    if (InitUsable(init, "WdfDeviceInitSetIoInCallerContextCallback"))
        init->inCallerContext = callback;
}

KPLAT_API VOID WdfDeviceInitSetPowerPolicyOwnership(PWDFDEVICE_INIT init, BOOLEAN owner) {
    if (InitUsable(init, "WdfDeviceInitSetPowerPolicyOwnership"))
        init->powerPolicyOwner = owner != FALSE;
}

KPLAT_API NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* initPointer, PWDF_OBJECT_ATTRIBUTES attributes,
                                   WDFDEVICE* out) {
    *out = nullptr;
    if (!CheckIrqlAtMost(PASSIVE_LEVEL, "WdfDeviceCreate"))
        return STATUS_INVALID_DEVICE_STATE;
    if (!initPointer || !InitUsable(*initPointer, "WdfDeviceCreate"))
        return STATUS_INVALID_PARAMETER;
    PWDFDEVICE_INIT init = *initPointer;
    auto driver = init->driver.lock();
    if (!driver)
        return STATUS_INVALID_DEVICE_STATE;
    if (SimFaults::ShouldFail("WdfDeviceCreate"))
        return STATUS_INSUFFICIENT_RESOURCES;
    auto device = std::make_shared<FxDevice>();
    device->driver = driver;
    device->init = *init;
    device->usb = init->usb;
    WDF_DEVICE_PNP_CAPABILITIES_INIT(&device->caps);
    NTSTATUS status = FxRegister(device, attributes, driver.get(), "WdfDeviceCreate");
    if (!NT_SUCCESS(status))
        return status;
    init->consumed = true;
    *initPointer = nullptr;
    *out = static_cast<WDFDEVICE>(device->Handle());
    return STATUS_SUCCESS;
}

KPLAT_API VOID WdfDeviceSetPnpCapabilities(WDFDEVICE handle, PWDF_DEVICE_PNP_CAPABILITIES caps) {
    auto device = GetDevice(handle, "WdfDeviceSetPnpCapabilities");
    if (!device || !caps)
        return;
    std::lock_guard<std::mutex> lock(FxLock());
    device->caps = *caps;
}

KPLAT_API NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE handle, const GUID* interfaceClass,
                                                  PCUNICODE_STRING referenceString) {
    if (!CheckIrqlAtMost(PASSIVE_LEVEL, "WdfDeviceCreateDeviceInterface"))
        return STATUS_INVALID_DEVICE_STATE;
    auto device = GetDevice(handle, "WdfDeviceCreateDeviceInterface");
    if (!device)
        return STATUS_INVALID_HANDLE;
    if (!interfaceClass)
        return STATUS_INVALID_PARAMETER;
    if (SimFaults::ShouldFail("WdfDeviceCreateDeviceInterface"))
        return STATUS_INSUFFICIENT_RESOURCES;
    std::u16string reference;
    if (referenceString && referenceString->Buffer)
        reference.assign(referenceString->Buffer, referenceString->Length / sizeof(WCHAR));
    std::lock_guard<std::mutex> lock(FxLock());
    for (const auto& [guid, ref] : device->interfaces)
        if (IsEqualGUID(guid, *interfaceClass) && ref == reference)
            return STATUS_OBJECT_NAME_COLLISION;
    device->interfaces.emplace_back(*interfaceClass, reference);
    return STATUS_SUCCESS;
}

KPLAT_API WDFDRIVER WdfDeviceGetDriver(WDFDEVICE handle) {
    auto device = GetDevice(handle, "WdfDeviceGetDriver");
    if (!device)
        return nullptr;
    auto driver = device->driver.lock();
    return driver ? static_cast<WDFDRIVER>(driver->Handle()) : nullptr;
}

KPLAT_API PDEVICE_OBJECT WdfDeviceWdmGetDeviceObject(WDFDEVICE handle) {
    auto device = GetDevice(handle, "WdfDeviceWdmGetDeviceObject");
    return device ? &device->wdm : nullptr;
}

namespace ksim {

std::shared_ptr<SimDeviceNode> SimDriverHost::AddDevice(std::shared_ptr<SimUsbDevice> usb,
                                                        NTSTATUS* status) {
    NTSTATUS ignored;
    NTSTATUS& result = status ? *status : ignored;
    if (!driver_) {
        result = STATUS_NO_SUCH_DEVICE;
        return nullptr;
    }
    if (!driver_->config.EvtDriverDeviceAdd) {
        result = STATUS_INVALID_DEVICE_REQUEST;
        return nullptr;
    }
    WDFDEVICE_INIT init;
    init.driver = driver_;
    init.usb = std::move(usb);
    std::vector<std::shared_ptr<FxObject>> before;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        before = driver_->children;
    }
    result = driver_->config.EvtDriverDeviceAdd(static_cast<WDFDRIVER>(driver_->Handle()), &init);
    std::shared_ptr<FxDevice> device;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        for (auto& child : driver_->children)
            if (child->type == FxType::Device &&
                std::find(before.begin(), before.end(), child) == before.end())
                device = std::static_pointer_cast<FxDevice>(child);
    }
    if (!NT_SUCCESS(result)) {
        if (device) {
            std::lock_guard<std::mutex> lock(FxLock());
            device->pnp = PnpState::Removed;
        }
        if (device)
            FxDelete(*device);
        return nullptr;
    }
    if (!device) {
        result = STATUS_UNSUCCESSFUL;
        return nullptr;
    }
    return std::shared_ptr<SimDeviceNode>(new SimDeviceNode(device));
}

SimDeviceNode::SimDeviceNode(std::shared_ptr<detail::FxDevice> device) : device_(std::move(device)) {}
SimDeviceNode::~SimDeviceNode() = default;

WDFDEVICE SimDeviceNode::Handle() const { return static_cast<WDFDEVICE>(device_->Handle()); }

bool SimDeviceNode::IsStarted() const {
    std::lock_guard<std::mutex> lock(FxLock());
    return device_->pnp == PnpState::Started;
}

bool SimDeviceNode::IsRemoved() const {
    std::lock_guard<std::mutex> lock(FxLock());
    return device_->pnp == PnpState::Removed;
}

std::vector<std::pair<GUID, std::u16string>> SimDeviceNode::Interfaces() const {
    std::lock_guard<std::mutex> lock(FxLock());
    return device_->interfaces;
}

NTSTATUS SimDeviceNode::Start() {
    FxDevice& d = *device_;
    bool restart;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        if (d.pnp != PnpState::Added && d.pnp != PnpState::Stopped)
            return STATUS_INVALID_DEVICE_STATE;
        restart = d.pnp == PnpState::Stopped;
    }
    WDFDEVICE handle = Handle();
    NTSTATUS status = STATUS_SUCCESS;
    if (d.init.pnp.EvtDevicePrepareHardware)
        status = d.init.pnp.EvtDevicePrepareHardware(handle, nullptr, nullptr);
    d.hardwarePrepared = true;
    if (NT_SUCCESS(status) && d.init.pnp.EvtDeviceD0Entry)
        status = d.init.pnp.EvtDeviceD0Entry(handle, WdfPowerDeviceD3Final);
    if (!NT_SUCCESS(status)) {
        // A failed start: the system removes the device.
        if (d.init.pnp.EvtDeviceReleaseHardware)
            d.init.pnp.EvtDeviceReleaseHardware(handle, nullptr);
        d.hardwarePrepared = false;
        {
            std::lock_guard<std::mutex> lock(FxLock());
            d.pnp = PnpState::Removed;
        }
        for (auto& q : QueuesOf(d))
            PurgeQueue(q, "failed start");
        FxDelete(d);
        return status;
    }
    {
        std::lock_guard<std::mutex> lock(FxLock());
        d.pnp = PnpState::Started;
        d.inD0 = true;
    }
    if (restart) {
        ResumeQueues(d); // EvtIoResume for what the stop left with the driver
        return STATUS_SUCCESS;
    }
    for (auto& q : QueuesOf(d))
        DispatchHeld(q);
    return STATUS_SUCCESS;
}

NTSTATUS SimDeviceNode::Stop() {
    FxDevice& d = *device_;
    bool wasInD0;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        if (d.pnp != PnpState::Started)
            return STATUS_INVALID_DEVICE_STATE;
        d.pnp = PnpState::Stopped;
        wasInD0 = d.inD0;
        d.inD0 = false;
    }
    WDFDEVICE handle = Handle();
    if (wasInD0) {
        StopPowerManagedQueues(d, false);
        if (d.init.pnp.EvtDeviceD0Exit)
            d.init.pnp.EvtDeviceD0Exit(handle, WdfPowerDeviceD3Final);
    }
    if (d.hardwarePrepared && d.init.pnp.EvtDeviceReleaseHardware)
        d.init.pnp.EvtDeviceReleaseHardware(handle, nullptr);
    d.hardwarePrepared = false;
    return STATUS_SUCCESS;
}

bool SimDeviceNode::IsStopped() const {
    std::lock_guard<std::mutex> lock(FxLock());
    return device_->pnp == PnpState::Stopped;
}

NTSTATUS SimDeviceNode::Sleep() {
    FxDevice& d = *device_;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        if (d.pnp != PnpState::Started || !d.inD0)
            return STATUS_INVALID_DEVICE_STATE;
        d.inD0 = false;
    }
    StopPowerManagedQueues(d, false);
    NTSTATUS status = STATUS_SUCCESS;
    if (d.init.pnp.EvtDeviceD0Exit)
        status = d.init.pnp.EvtDeviceD0Exit(Handle(), WdfPowerDeviceD3);
    return status;
}

NTSTATUS SimDeviceNode::Resume() {
    FxDevice& d = *device_;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        if (d.pnp != PnpState::Started || d.inD0)
            return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (d.init.pnp.EvtDeviceD0Entry)
        status = d.init.pnp.EvtDeviceD0Entry(Handle(), WdfPowerDeviceD3);
    if (!NT_SUCCESS(status))
        return status; // the device stays out of D0; the system removes it
    {
        std::lock_guard<std::mutex> lock(FxLock());
        d.inD0 = true;
    }
    ResumeQueues(d);
    return STATUS_SUCCESS;
}

bool SimDeviceNode::IsInD0() const {
    std::lock_guard<std::mutex> lock(FxLock());
    return device_->inD0;
}

void SimDeviceNode::Remove(bool surprise) {
    RemoveDevice(surprise, SurpriseRemovalOrder::BeforePowerDown);
}

void SimDeviceNode::SurpriseRemove(SurpriseRemovalOrder order) { RemoveDevice(true, order); }

void SimDeviceNode::RemoveDevice(bool surprise, SurpriseRemovalOrder order) {
    FxDevice& d = *device_;
    bool wasInD0;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        if (d.pnp == PnpState::Removed)
            return;
        wasInD0 = d.inD0;
        d.pnp = PnpState::Removed;
        d.inD0 = false;
    }
    WDFDEVICE handle = Handle();
    // Surprise removal is not ordered against the power callbacks.
    auto surpriseCallback = [&] {
        if (surprise && d.init.pnp.EvtDeviceSurpriseRemoval)
            d.init.pnp.EvtDeviceSurpriseRemoval(handle);
    };
    if (order == SurpriseRemovalOrder::BeforePowerDown)
        surpriseCallback();
    // Power-managed queues first: what they hold is cancelled, and what the driver owns from
    // them is stopped, before D0 exit.
    StopPowerManagedQueues(d, true);
    if (wasInD0 && d.init.pnp.EvtDeviceD0Exit)
        d.init.pnp.EvtDeviceD0Exit(handle, WdfPowerDeviceD3Final);
    if (order == SurpriseRemovalOrder::AfterD0Exit)
        surpriseCallback();
    for (auto& q : QueuesOf(d))
        PurgeQueue(q, surprise ? "surprise removal" : "removal");
    auto closeFiles = [&] {
        for (auto& f : OpenFilesOf(d)) {
            SimFile file(f);
            file.Close();
        }
    };
    if (!surprise)
        closeFiles();
    if (d.hardwarePrepared && d.init.pnp.EvtDeviceReleaseHardware)
        d.init.pnp.EvtDeviceReleaseHardware(handle, nullptr);
    d.hardwarePrepared = false;
    if (d.init.pnp.EvtDeviceSelfManagedIoCleanup)
        d.init.pnp.EvtDeviceSelfManagedIoCleanup(handle);
    if (surprise)
        closeFiles();
    FxDelete(d);
}

std::shared_ptr<PendingIo> SimDeviceNode::SendInternalDeviceControl(
    ULONG code, const void* input, size_t inputLength, size_t outputLength,
    std::function<void(const IoResult&)> done, PIRP irp) {
    auto request = NewSystemRequest(device_, nullptr, WdfRequestTypeDeviceControlInternal, code,
                                    input, inputLength, outputLength, irp);
    request->onComplete = std::move(done);
    auto pending = std::make_shared<PendingIo>(request);
    bool removed;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        removed = device_->pnp == PnpState::Removed || device_->deleted;
        if (removed)
            request->state = RequestState::Presented;
    }
    if (removed)
        CompleteRequest(request, STATUS_NO_SUCH_DEVICE, 0, "internal request to a removed device");
    else
        SubmitIo(device_, request);
    return pending;
}

} // namespace ksim
