/*
 * Keeps the table that maps handles to framework objects, along with the parent and child tree and
 * the contexts attached to each object. Registration adds an object to the table and to its
 * parent, lookup turns a handle back into a shared pointer, and deletion tears down a subtree and
 * leaves a tombstone behind. Tombstones let a later lookup tell a deleted handle from one that
 * never existed. One non-recursive lock guards all this state, so it is released before driver
 * callbacks run and before calling a function that takes it.
 */
#include "FxObjects.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "ksim/Faults.h"

namespace ksim::detail {
namespace {

struct Tombstone {
    FxType type;
    bool completedRequest;
};

// The live map holds a strong reference, so a registered object survives until FxDelete erases it.
// The deque lists tombstones oldest first for eviction.
struct HandleTable {
    std::unordered_map<uintptr_t, std::shared_ptr<FxObject>> live;
    std::unordered_map<uintptr_t, Tombstone> tombstones;
    std::deque<uintptr_t> tombstoneOrder;
    uintptr_t next = 1;
};

// Allocated once and never destroyed, so handles still resolve while other statics are being torn
// down at exit.
HandleTable& Table() {
    static HandleTable* table = new HandleTable;
    return *table;
}

constexpr size_t kMaxTombstones = 1 << 20;

// Call with FxLock held. Past the cap of 1,048,576 the oldest tombstone goes, and its handle is
// from then on reported as not a framework handle.
void Bury(HandleTable& t, uintptr_t handle, FxType type) {
    t.tombstones[handle] = Tombstone{type, false};
    t.tombstoneOrder.push_back(handle);
    if (t.tombstoneOrder.size() > kMaxTombstones) {
        t.tombstones.erase(t.tombstoneOrder.front());
        t.tombstoneOrder.pop_front();
    }
}

// Call with FxLock held and non-null attributes. A failure leaves the object's context list
// unchanged.
NTSTATUS AddContextLocked(FxObject& object, PWDF_OBJECT_ATTRIBUTES attributes, void** out) {
    PCWDF_OBJECT_CONTEXT_TYPE_INFO type =
        attributes->ContextTypeInfo ? attributes->ContextTypeInfo->UniqueType : nullptr;
    if (!type && attributes->ContextTypeInfo)
        type = attributes->ContextTypeInfo;
    // Typed contexts must be unique per object; untyped ones skip this test and can repeat.
    for (const auto& c : object.contexts)
        if (type && c.type == type)
            return STATUS_OBJECT_NAME_COLLISION;
    // The override can enlarge a context but not shrink it: with a ContextSize of 32, an override
    // of 64 gives 64 and one of 16 still gives 32.
    size_t size = type ? type->ContextSize : 0;
    if (attributes->ContextSizeOverride > size)
        size = attributes->ContextSizeOverride;
    void* memory = size ? calloc(1, size) : nullptr;
    if (size && !memory)
        return STATUS_INSUFFICIENT_RESOURCES;
    // An entry is added even when the size is 0, because it also carries the cleanup and destroy
    // callbacks.
    object.contexts.push_back(
        FxContext{type, memory, size, attributes->EvtCleanupCallback, attributes->EvtDestroyCallback});
    if (out)
        *out = memory;
    return STATUS_SUCCESS;
}

} // namespace

const char* FxTypeName(FxType type) {
    switch (type) {
    case FxType::Driver: return "WDFDRIVER";
    case FxType::Device: return "WDFDEVICE";
    case FxType::Queue: return "WDFQUEUE";
    case FxType::Request: return "WDFREQUEST";
    case FxType::File: return "WDFFILEOBJECT";
    case FxType::Memory: return "WDFMEMORY";
    case FxType::Key: return "WDFKEY";
    case FxType::UsbDevice: return "WDFUSBDEVICE";
    case FxType::IoTarget: return "WDFIOTARGET";
    case FxType::UsbInterface: return "WDFUSBINTERFACE";
    case FxType::UsbPipe: return "WDFUSBPIPE";
    }
    return "object";
}

// Covers objects whose registration failed after a context was added. After FxDelete the pointers
// are null and free does nothing.
FxObject::~FxObject() {
    for (auto& c : contexts)
        free(c.memory);
}

std::mutex& FxLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// Parent lookup happens before the lock is taken, since FxLookup locks the same mutex. A parent
// named in the attributes replaces the default one.
NTSTATUS FxRegister(const std::shared_ptr<FxObject>& object, PWDF_OBJECT_ATTRIBUTES attributes,
                    FxObject* defaultParent, const char* function) {
    std::shared_ptr<FxObject> parent = defaultParent ? defaultParent->shared_from_this() : nullptr;
    if (attributes && attributes->ParentObject) {
        parent = FxLookup(attributes->ParentObject, function);
        if (!parent)
            return STATUS_INVALID_HANDLE;
    }
    std::lock_guard<std::mutex> lock(FxLock());
    if (attributes) {
        if (attributes->Size != sizeof(WDF_OBJECT_ATTRIBUTES)) {
            SimVerifier::Report(SimCheck::Unsupported,
                                Format("%s: attributes not initialised", function));
            return STATUS_INFO_LENGTH_MISMATCH;
        }
        NTSTATUS status = AddContextLocked(*object, attributes, nullptr);
        if (!NT_SUCCESS(status))
            return status;
        if (attributes->ExecutionLevel != WdfExecutionLevelInvalid)
            object->executionLevel = attributes->ExecutionLevel;
    }
    // Tested under the lock that FxDelete holds while it sets the flag and copies the children. A
    // new child is therefore either in that copy or refused here, never orphaned.
    if (parent && parent->deleted)
        return STATUS_DELETE_PENDING;
    HandleTable& t = Table();
    // The counter starts at 1, giving 0x18, 0x28, 0x38 and so on. Handles are non-zero and not
    // reused, so a tombstone can't be mistaken for a newer object.
    object->handle = (t.next++ << 4) | 0x8;
    t.live[object->handle] = object;
    // The parent owns the child strongly while the child's link back is weak, which avoids a
    // reference cycle.
    if (parent) {
        object->parent = parent;
        parent->children.push_back(object);
    }
    return STATUS_SUCCESS;
}

// The returned pointer keeps the object alive after the lock is dropped. An object being deleted
// is still found until it is buried, so cleanup callbacks can use their handle.
std::shared_ptr<FxObject> FxLookup(const void* handle, const char* function) {
    std::lock_guard<std::mutex> lock(FxLock());
    HandleTable& t = Table();
    auto key = reinterpret_cast<uintptr_t>(handle);
    auto it = t.live.find(key);
    if (it != t.live.end())
        return it->second;
    auto dead = t.tombstones.find(key);
    if (dead != t.tombstones.end()) {
        SimVerifier::Report(SimCheck::DeletedHandle,
                            Format("%s: %s handle %p used after its object was deleted", function,
                                   FxTypeName(dead->second.type), handle));
    } else {
        SimVerifier::Report(SimCheck::InvalidHandle,
                            Format("%s: %p is not a framework handle", function, handle));
    }
    return nullptr;
}

bool FxWasCompletedRequest(const void* handle) {
    std::lock_guard<std::mutex> lock(FxLock());
    auto it = Table().tombstones.find(reinterpret_cast<uintptr_t>(handle));
    return it != Table().tombstones.end() && it->second.completedRequest;
}

// Has an effect only once the handle is buried, so it must follow FxDelete.
void FxMarkCompletedRequest(uintptr_t handle) {
    std::lock_guard<std::mutex> lock(FxLock());
    auto it = Table().tombstones.find(handle);
    if (it != Table().tombstones.end())
        it->second.completedRequest = true;
}

void FxDelete(FxObject& object) {
    // Holds the object through the whole function, as the table and the parent both drop their
    // references along the way.
    std::shared_ptr<FxObject> self = object.shared_from_this();
    std::vector<std::shared_ptr<FxObject>> children;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        // Makes a repeated or re-entrant delete, for example from a cleanup callback, a no-op.
        if (object.deleted)
            return;
        object.deleted = true;
        children = object.children;
    }
    // Children go first, newest before oldest, and before the parent's own cleanup. The walk uses
    // a copy because each child removes itself from the parent's list.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        FxDelete(**it);
    object.OnDelete();
    std::vector<FxContext> contexts;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        // Copied so the callbacks run unlocked and may call back into functions that take FxLock.
        contexts = object.contexts;
    }
    for (const auto& c : contexts)
        if (c.cleanup)
            c.cleanup(object.Handle());
    {
        std::lock_guard<std::mutex> lock(FxLock());
        HandleTable& t = Table();
        t.live.erase(object.handle);
        Bury(t, object.handle, object.type);
        object.children.clear();
    }
    // Destroy callbacks run after the handle is retired but before the context memory is released.
    for (const auto& c : contexts)
        if (c.destroy)
            c.destroy(object.Handle());
    // The contexts go with the object, as on the real framework: a pointer the driver
    // kept to one is a use after free from here (poisoned too, where nothing detects it).
    {
        std::lock_guard<std::mutex> lock(FxLock());
        for (auto& c : object.contexts) {
            if (c.memory)
                memset(c.memory, 0xDD, c.size);
            free(c.memory);
            // Nulled so the destructor doesn't free the block again.
            c.memory = nullptr;
        }
    }
    std::shared_ptr<FxObject> parent = object.parent.lock();
    if (parent) {
        std::lock_guard<std::mutex> lock(FxLock());
        auto& siblings = parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
    }
}

// Returns strong references in no particular order, so callers can walk them without the lock
// while objects are being deleted.
std::vector<std::shared_ptr<FxObject>> FxSnapshot(FxType type) {
    std::lock_guard<std::mutex> lock(FxLock());
    std::vector<std::shared_ptr<FxObject>> out;
    for (const auto& [handle, object] : Table().live)
        if (object->type == type)
            out.push_back(object);
    return out;
}

size_t FxLiveObjects() {
    std::lock_guard<std::mutex> lock(FxLock());
    return Table().live.size();
}

size_t FxLiveObjects(FxType type) {
    std::lock_guard<std::mutex> lock(FxLock());
    size_t n = 0;
    for (const auto& [handle, object] : Table().live)
        n += object->type == type;
    return n;
}

} // namespace ksim::detail

using namespace ksim;
using namespace ksim::detail;

KPLAT_API PVOID WdfObjectGetTypedContextWorker(WDFOBJECT handle,
                                               PCWDF_OBJECT_CONTEXT_TYPE_INFO typeInfo) {
    std::shared_ptr<FxObject> object = FxLookup(handle, "WdfObjectGetTypedContext");
    if (!object)
        return nullptr;
    PCWDF_OBJECT_CONTEXT_TYPE_INFO type = typeInfo ? typeInfo->UniqueType : nullptr;
    // The lookup has already released the lock, so it is taken again to read the context list. A
    // null typeInfo matches an untyped context.
    std::lock_guard<std::mutex> lock(FxLock());
    for (const auto& c : object->contexts)
        if (c.type == type)
            return c.memory;
    return nullptr;
}

KPLAT_API NTSTATUS WdfObjectAllocateContext(WDFOBJECT handle, PWDF_OBJECT_ATTRIBUTES attributes,
                                            PVOID* context) {
    std::shared_ptr<FxObject> object = FxLookup(handle, "WdfObjectAllocateContext");
    if (!object)
        return STATUS_INVALID_HANDLE;
    if (SimFaults::ShouldFail("WdfObjectAllocateContext"))
        return STATUS_INSUFFICIENT_RESOURCES;
    std::lock_guard<std::mutex> lock(FxLock());
    return AddContextLocked(*object, attributes, context);
}

KPLAT_API VOID WdfObjectDelete(WDFOBJECT handle) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "WdfObjectDelete");
    std::shared_ptr<FxObject> object = FxLookup(handle, "WdfObjectDelete");
    if (!object)
        return;
    // This restriction applies to deletes requested by handle; FxDelete itself doesn't check the
    // flag.
    if (!object->deleteByDriverAllowed) {
        SimVerifier::Report(SimCheck::Unsupported,
                            Format("WdfObjectDelete of a %s that the framework owns",
                                   FxTypeName(object->type)));
        return;
    }
    FxDelete(*object);
}

// Checks the handle, so a stale one is reported, but changes no count: lifetime depends on
// FxDelete.
KPLAT_API VOID WdfObjectReferenceActual(WDFOBJECT handle, PVOID, LONG, PCSTR) {
    FxLookup(handle, "WdfObjectReference");
}

KPLAT_API VOID WdfObjectDereferenceActual(WDFOBJECT handle, PVOID, LONG, PCSTR) {
    FxLookup(handle, "WdfObjectDereference");
}
