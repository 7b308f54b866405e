// The framework driver object, its registry key, and the system's loading of a driver.
#include <map>

#include "FxTypes.h"
#include "ksim/Faults.h"
#include "ksim/Pool.h"
#include "ksim/Registry.h"
#include "ksim/Threads.h"

using namespace ksim;
using namespace ksim::detail;

namespace ksim::detail {
namespace {

// A function-local static is built on first use, so the mutex is ready even when another file's
// static initialiser asks for the current driver.
std::mutex& DriverMutex() {
    static std::mutex m;
    return m;
}
// Held weakly, so this slot doesn't keep a driver alive: once the last owner lets go,
// CurrentDriver returns null instead of a stale object.
std::weak_ptr<FxDriver>& LatestDriver() {
    static std::weak_ptr<FxDriver> driver;
    return driver;
}

// Length counts bytes and the buffer needs no terminator, hence the division: a Length of 10 gives
// 5 two-byte characters. A null string or null buffer gives an empty string.
std::u16string FromCounted(PCUNICODE_STRING s) {
    if (!s || !s->Buffer)
        return {};
    return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

} // namespace

// The weak reference is promoted under the mutex, and the caller gets a share of the ownership, so
// the driver can't vanish while the caller uses it.
std::shared_ptr<FxDriver> CurrentDriver() {
    std::lock_guard<std::mutex> lock(DriverMutex());
    return LatestDriver().lock();
}

void SetCurrentDriver(const std::shared_ptr<FxDriver>& driver) {
    std::lock_guard<std::mutex> lock(DriverMutex());
    LatestDriver() = driver;
}

} // namespace ksim::detail

namespace {

// The framework driver created for each system driver object.
std::map<const DRIVER_OBJECT*, FxDriver*>& DriversByObject() {
    // Allocated once and not deleted, so lookups still work while other static objects are being
    // destroyed at process exit.
    static auto* table = new std::map<const DRIVER_OBJECT*, FxDriver*>;
    return *table;
}

// The table holds raw pointers and this lookup adds no ownership. Load turns the result into a
// shared pointer before it does anything else with it.
FxDriver* DriverOf(const DRIVER_OBJECT* driverObject) {
    std::lock_guard<std::mutex> lock(FxLock());
    auto it = DriversByObject().find(driverObject);
    return it == DriversByObject().end() ? nullptr : it->second;
}

// A null driver removes the entry instead of storing null, so finding an entry means that a
// framework driver was created for that object. Removing an absent entry does nothing.
void SetDriverOf(const DRIVER_OBJECT* driverObject, FxDriver* driver) {
    std::lock_guard<std::mutex> lock(FxLock());
    if (driver)
        DriversByObject()[driverObject] = driver;
    else
        DriversByObject().erase(driverObject);
}

} // namespace

KPLAT_API NTSTATUS WdfDriverCreate(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath,
                                   PWDF_OBJECT_ATTRIBUTES attributes, PWDF_DRIVER_CONFIG config,
                                   WDFDRIVER* out) {
    // Cleared ahead of the checks, so a caller that passed out sees null after a failure.
    if (out)
        *out = nullptr;
    if (!CheckIrqlAtMost(PASSIVE_LEVEL, "WdfDriverCreate"))
        return STATUS_INVALID_DEVICE_STATE;
    // The size must match exactly, which catches a config that was not set up with its init
    // function. The registry path is not required; a null one gives an empty service name.
    if (!driverObject || !config || config->Size != sizeof(WDF_DRIVER_CONFIG))
        return STATUS_INVALID_PARAMETER;
    // One framework driver per driver object: a second create for the same object is refused and
    // the first stays in place.
    if (DriverOf(driverObject))
        return STATUS_OBJECT_NAME_COLLISION;
    // Injected failures come after the argument checks and before the allocation, so there is
    // nothing to undo.
    if (SimFaults::ShouldFail("WdfDriverCreate"))
        return STATUS_INSUFFICIENT_RESOURCES;
    auto driver = std::make_shared<FxDriver>();
    driver->config = *config;
    driver->driverObject = driverObject;
    driver->registryPath = FromCounted(registryPath);
    // The service name is the last path component:
    // "\Registry\Machine\System\CurrentControlSet\Services\foo" gives "foo". Without a backslash
    // the whole path is the name, and the later parameters key is derived from it.
    size_t slash = driver->registryPath.rfind(u'\\');
    driver->serviceName =
        slash == std::u16string::npos ? driver->registryPath : driver->registryPath.substr(slash + 1);
    NTSTATUS status = FxRegister(driver, attributes, nullptr, "WdfDriverCreate");
    if (!NT_SUCCESS(status))
        return status;
    // Published only once registration has succeeded, so a failed create leaves neither the table
    // nor the current driver changed. The raw pointer stored here has to be cleared when the
    // driver goes, which Load's failure path and Unload do through SetDriverOf.
    SetDriverOf(driverObject, driver.get());
    SetCurrentDriver(driver);
    if (out)
        *out = static_cast<WDFDRIVER>(driver->Handle());
    return STATUS_SUCCESS;
}

KPLAT_API WDFDRIVER WdfGetDriver(void) {
    auto driver = CurrentDriver();
    return driver ? static_cast<WDFDRIVER>(driver->Handle()) : nullptr;
}

KPLAT_API PDRIVER_OBJECT WdfDriverWdmGetDriverObject(WDFDRIVER handle) {
    auto driver = FxGet<FxDriver>(handle, FxType::Driver, "WdfDriverWdmGetDriverObject");
    return driver ? driver->driverObject : nullptr;
}

namespace {

std::u16string ValueName(PCUNICODE_STRING name) {
    return name && name->Buffer ? std::u16string(name->Buffer, name->Length / sizeof(WCHAR))
                                : std::u16string();
}

std::shared_ptr<FxKey> GetKey(WDFKEY handle, const char* function) {
    return FxGet<FxKey>(handle, FxType::Key, function);
}

} // namespace

KPLAT_API NTSTATUS WdfDriverOpenParametersRegistryKey(WDFDRIVER driverHandle, ACCESS_MASK access,
                                                      PWDF_OBJECT_ATTRIBUTES attributes,
                                                      WDFKEY* out) {
    *out = nullptr;
    if (!CheckIrqlAtMost(PASSIVE_LEVEL, "WdfDriverOpenParametersRegistryKey"))
        return STATUS_INVALID_DEVICE_STATE;
    auto driver =
        FxGet<FxDriver>(driverHandle, FxType::Driver, "WdfDriverOpenParametersRegistryKey");
    if (!driver)
        return STATUS_INVALID_HANDLE;
    if (SimFaults::ShouldFail("WdfDriverOpenParametersRegistryKey"))
        return STATUS_INSUFFICIENT_RESOURCES;
    auto key = std::make_shared<FxKey>();
    // The path comes from the service name saved at driver creation. Nothing here tests whether
    // the key exists; a missing value shows up later, as a failed query.
    key->path = SimRegistry::ParametersKey(driver->serviceName);
    // Kept on the key object because the query and assign functions test it on each call. A key
    // opened without KEY_SET_VALUE can be read but refuses the assigns.
    key->access = access;
    NTSTATUS status = FxRegister(key, attributes, driver.get(), "WdfDriverOpenParametersRegistryKey");
    if (!NT_SUCCESS(status))
        return status;
    *out = static_cast<WDFKEY>(key->Handle());
    return STATUS_SUCCESS;
}

KPLAT_API NTSTATUS WdfRegistryQueryULong(WDFKEY handle, PCUNICODE_STRING name, PULONG value) {
    CheckIrqlAtMost(PASSIVE_LEVEL, "WdfRegistryQueryULong");
    auto key = GetKey(handle, "WdfRegistryQueryULong");
    if (!key)
        return STATUS_INVALID_HANDLE;
    if (!(key->access & KEY_QUERY_VALUE))
        return STATUS_ACCESS_DENIED;
    auto v = SimRegistry::Current().GetValue(key->path, ValueName(name));
    if (!v)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // Type and size are both tested, so the copy below reads exactly four bytes. On a mismatch the
    // caller's variable is left untouched.
    if (v->type != REG_DWORD || v->data.size() != 4)
        return STATUS_OBJECT_TYPE_MISMATCH;
    memcpy(value, v->data.data(), sizeof(ULONG)); // the value as read once
    return STATUS_SUCCESS;
}

KPLAT_API NTSTATUS WdfRegistryAssignULong(WDFKEY handle, PCUNICODE_STRING name, ULONG value) {
    CheckIrqlAtMost(PASSIVE_LEVEL, "WdfRegistryAssignULong");
    auto key = GetKey(handle, "WdfRegistryAssignULong");
    if (!key)
        return STATUS_INVALID_HANDLE;
    if (!(key->access & KEY_SET_VALUE))
        return STATUS_ACCESS_DENIED;
    // The fault comes after the handle and access checks, so a test that injects it still sees
    // those errors first, and the stored value stays as it was.
    if (SimFaults::ShouldFail("WdfRegistryAssignULong"))
        return STATUS_INSUFFICIENT_RESOURCES;
    SimRegistry::Current().SetDword(key->path, ValueName(name), value);
    return STATUS_SUCCESS;
}

KPLAT_API NTSTATUS WdfRegistryQueryValue(WDFKEY handle, PCUNICODE_STRING name, ULONG length,
                                         PVOID value, PULONG lengthQueried, PULONG type) {
    CheckIrqlAtMost(PASSIVE_LEVEL, "WdfRegistryQueryValue");
    auto key = GetKey(handle, "WdfRegistryQueryValue");
    if (!key)
        return STATUS_INVALID_HANDLE;
    if (!(key->access & KEY_QUERY_VALUE))
        return STATUS_ACCESS_DENIED;
    auto v = SimRegistry::Current().GetValue(key->path, ValueName(name));
    if (!v)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // Size and type are reported before the buffer is tested, so a caller can pass a null buffer,
    // read the size and call again. For a 12-byte value and a length of 8, lengthQueried becomes
    // 12 and nothing is copied.
    if (lengthQueried)
        *lengthQueried = static_cast<ULONG>(v->data.size());
    if (type)
        *type = v->type;
    if (!value || length < v->data.size())
        return STATUS_BUFFER_OVERFLOW;
    memcpy(value, v->data.data(), v->data.size());
    return STATUS_SUCCESS;
}

KPLAT_API NTSTATUS WdfRegistryAssignValue(WDFKEY handle, PCUNICODE_STRING name, ULONG type,
                                          ULONG length, PVOID value) {
    CheckIrqlAtMost(PASSIVE_LEVEL, "WdfRegistryAssignValue");
    auto key = GetKey(handle, "WdfRegistryAssignValue");
    if (!key)
        return STATUS_INVALID_HANDLE;
    if (!(key->access & KEY_SET_VALUE))
        return STATUS_ACCESS_DENIED;
    if (SimFaults::ShouldFail("WdfRegistryAssignValue"))
        return STATUS_INSUFFICIENT_RESOURCES;
    SimRegistryValue v;
    v.type = type;
    auto bytes = static_cast<const uint8_t*>(value);
    // The bytes are copied into the value, so the caller may reuse its buffer after the call. A
    // length of 0 stores an empty value.
    v.data.assign(bytes, bytes + length);
    SimRegistry::Current().SetValue(key->path, ValueName(name), std::move(v));
    return STATUS_SUCCESS;
}

KPLAT_API VOID WdfRegistryClose(WDFKEY handle) {
    auto key = GetKey(handle, "WdfRegistryClose");
    if (key)
        FxDelete(*key);
}

namespace ksim {

SimDriverHost::SimDriverHost() = default;

// A host that goes away while loaded still runs the full unload, including the leak checks.
SimDriverHost::~SimDriverHost() {
    if (IsLoaded())
        Unload();
}

NTSTATUS SimDriverHost::Load(PDRIVER_INITIALIZE driverEntry, const std::u16string& serviceName) {
    if (IsLoaded())
        return STATUS_OBJECT_NAME_COLLISION;
    serviceName_ = serviceName;
    // The baselines are taken before the driver runs, so that CheckLeaks blames it only for what
    // was added since and not for objects that lived earlier.
    poolBaseline_ = SimPool::AllocationCount();
    mdlBaseline_ = SimPool::LiveMdls();
    objectBaseline_ = FxLiveObjects();
    requestBaseline_ = FxLiveObjects(FxType::Request);
    driverObject_ = DRIVER_OBJECT{};
    std::u16string path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + serviceName;
    // The string points into the local path without copying it, so it is valid only during
    // driverEntry. WdfDriverCreate makes its own copy for that reason.
    UNICODE_STRING registryPath{static_cast<USHORT>(path.size() * sizeof(WCHAR)),
                                static_cast<USHORT>(path.size() * sizeof(WCHAR)), path.data()};
    NTSTATUS status = driverEntry(&driverObject_, &registryPath);
    // Looked up before the status is tested, because an entry routine can create its driver and
    // then fail; that driver has to be deleted too.
    FxDriver* created = DriverOf(&driverObject_);
    if (created)
        driver_ = std::static_pointer_cast<FxDriver>(created->shared_from_this());
    if (!NT_SUCCESS(status)) {
        // The object is deleted, the host's reference dropped and the table entry cleared before
        // the leak check; otherwise the driver itself would count as a leak.
        if (driver_)
            FxDelete(*driver_);
        driver_.reset();
        SetDriverOf(&driverObject_, nullptr);
        CheckLeaks("failed DriverEntry");
        return status;
    }
    // An entry routine that reports success without creating a framework driver counts as a failed
    // load, and IsLoaded stays false.
    if (!driver_)
        return STATUS_UNSUCCESSFUL;
    return status;
}

bool SimDriverHost::IsLoaded() const { return driver_ != nullptr; }

WDFDRIVER SimDriverHost::Handle() const {
    return driver_ ? static_cast<WDFDRIVER>(driver_->Handle()) : nullptr;
}

void SimDriverHost::Unload() {
    if (!driver_)
        return;
    std::vector<std::shared_ptr<FxObject>> children;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        // The list is copied under the lock and walked without it, since removing a device runs
        // code that takes FxLock itself and may change the list.
        children = driver_->children;
    }
    for (auto& child : children) {
        if (child->type != FxType::Device)
            continue;
        bool removed;
        {
            std::lock_guard<std::mutex> lock(FxLock());
            removed = static_cast<FxDevice&>(*child).pnp == PnpState::Removed;
        }
        if (!removed) {
            SimDeviceNode node(std::static_pointer_cast<FxDevice>(child));
            node.Remove(false);
        }
    }
    // The unload callback runs after the devices are removed and before the driver object is
    // deleted, so the handle it gets is still valid.
    if (driver_->config.EvtDriverUnload)
        driver_->config.EvtDriverUnload(static_cast<WDFDRIVER>(driver_->Handle()));
    FxDelete(*driver_);
    driver_.reset();
    SetDriverOf(&driverObject_, nullptr);
    CheckLeaks("driver unload");
}

void SimDriverHost::CheckLeaks(const char* when) {
    SimPool::CheckNoLeaks(when, poolBaseline_);
    if (SimPool::LiveMdls() > mdlBaseline_)
        SimVerifier::Report(SimCheck::PoolLeak, Format("%s: %zu MDLs never freed", when,
                                                       SimPool::LiveMdls() - mdlBaseline_));
    size_t liveRequests = FxLiveObjects(FxType::Request);
    // Clamped at zero because the counts are unsigned: with a baseline of 3 and 2 alive, a plain
    // subtraction would wrap to a huge number.
    size_t requests = liveRequests > requestBaseline_ ? liveRequests - requestBaseline_ : 0;
    if (requests)
        SimVerifier::Report(SimCheck::RequestLeak,
                            Format("%s: %zu requests still alive", when, requests));
    size_t objects = FxLiveObjects();
    // Leaked requests are taken off so they aren't reported twice. With a baseline of 10, 13 alive
    // and 2 leaked requests, 13 exceeds 12 and one other object is reported.
    if (objects > objectBaseline_ + requests)
        SimVerifier::Report(SimCheck::ObjectLeak,
                            Format("%s: %zu framework objects still alive", when,
                                   objects - objectBaseline_ - requests));
    SimThreads::CheckNoLeaks(when);
}

} // namespace ksim
