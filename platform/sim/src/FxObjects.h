// Framework objects of the simulation: handle table, contexts, parents, deletion.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SimInternal.h"
#include "kplat/Kmdf.h"

namespace ksim::detail {

enum class FxType {
    Driver,
    Device,
    Queue,
    Request,
    File,
    Memory,
    Key,
    UsbDevice,
    IoTarget,
    UsbInterface,
    UsbPipe
};
const char* FxTypeName(FxType type);

struct FxContext {
    PCWDF_OBJECT_CONTEXT_TYPE_INFO type;
    void* memory; // freed right after the object's destroy callbacks
    size_t size;
    PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup;
    PFN_WDF_OBJECT_CONTEXT_DESTROY destroy;
};

struct FxObject : std::enable_shared_from_this<FxObject> {
    explicit FxObject(FxType t) : type(t) {}
    virtual ~FxObject();
    // Type-specific teardown, after the children and before the cleanup callbacks.
    virtual void OnDelete() {}

    WDFOBJECT Handle() const { return reinterpret_cast<WDFOBJECT>(handle); }

    const FxType type;
    uintptr_t handle = 0;
    std::weak_ptr<FxObject> parent;
    std::vector<std::shared_ptr<FxObject>> children; // under FxLock
    std::vector<FxContext> contexts;                 // under FxLock
    bool deleted = false;                            // under FxLock
    bool deleteByDriverAllowed = true;
    // The attributes' execution level (inherited from the parent when not set).
    WDF_EXECUTION_LEVEL executionLevel = WdfExecutionLevelInheritFromParent;
};

// The framework's lock: never held while driver code runs.
std::mutex& FxLock();

// Enters the object in the handle table under its parent (attributes' ParentObject, else
// defaultParent) with the attributes' context and callbacks.
NTSTATUS FxRegister(const std::shared_ptr<FxObject>& object, PWDF_OBJECT_ATTRIBUTES attributes,
                    FxObject* defaultParent, const char* function);

// The live object of a handle; reports deleted and invalid handles (and the wrong type).
std::shared_ptr<FxObject> FxLookup(const void* handle, const char* function);
template <class T> std::shared_ptr<T> FxGet(const void* handle, FxType type, const char* function);

// Child-first cleanup and deletion.
void FxDelete(FxObject& object);

// True when the handle belonged to a request that was completed (for completed-twice reports).
bool FxWasCompletedRequest(const void* handle);
void FxMarkCompletedRequest(uintptr_t handle);

// Live objects of a type (a snapshot).
std::vector<std::shared_ptr<FxObject>> FxSnapshot(FxType type);

size_t FxLiveObjects();
size_t FxLiveObjects(FxType type);

template <class T> std::shared_ptr<T> FxGet(const void* handle, FxType type, const char* function) {
    std::shared_ptr<FxObject> object = FxLookup(handle, function);
    if (!object)
        return nullptr;
    if (object->type != type) {
        SimVerifier::Report(SimCheck::InvalidHandle,
                            Format("%s: handle %p is a %s, not a %s", function, handle,
                                   FxTypeName(object->type), FxTypeName(type)));
        return nullptr;
    }
    return std::static_pointer_cast<T>(object);
}

// Runs fn in the context of a simulated process (null: the system process).
struct ProcessContext {
    explicit ProcessContext(SimProcess* process) : scope(process) {}
    SimProcessScope scope;
};

} // namespace ksim::detail
