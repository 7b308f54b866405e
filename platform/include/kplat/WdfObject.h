// Framework object model: handles, attributes, typed contexts, parents and deletion.
#pragma once

#include "kplat/Wdm.h"

// Gives framework objects opaque handles and describes how they are created. A caller fills a
// WDF_OBJECT_ATTRIBUTES, may point it at the descriptor of a context type, and passes it to a
// create call or to WdfObjectAllocateContext. The accessor that the declaring macro generates
// later hands the same descriptor to WdfObjectGetTypedContextWorker to find that context again.
// WDFOBJECT is a plain PVOID, so typed handles convert to it without a cast, while the way back
// needs one.
typedef PVOID WDFOBJECT, *PWDFOBJECT;
typedef PVOID WDFCONTEXT;

// The struct name##__ is left undefined and only pointed to, so each handle is a pointer type of
// its own: passing a WDFQUEUE where a WDFREQUEST is expected does not compile. WDFKEY, for
// example, yields the types WDFKEY and PWDFKEY.
#define KPLAT_DECLARE_HANDLE(name) typedef struct name##__* name, **P##name
KPLAT_DECLARE_HANDLE(WDFDRIVER);
KPLAT_DECLARE_HANDLE(WDFDEVICE);
KPLAT_DECLARE_HANDLE(WDFQUEUE);
KPLAT_DECLARE_HANDLE(WDFREQUEST);
KPLAT_DECLARE_HANDLE(WDFFILEOBJECT);
KPLAT_DECLARE_HANDLE(WDFMEMORY);
KPLAT_DECLARE_HANDLE(WDFKEY);
KPLAT_DECLARE_HANDLE(WDFIOTARGET);
KPLAT_DECLARE_HANDLE(WDFUSBDEVICE);
KPLAT_DECLARE_HANDLE(WDFUSBINTERFACE);
KPLAT_DECLARE_HANDLE(WDFUSBPIPE);
KPLAT_DECLARE_HANDLE(WDFCMRESLIST);
KPLAT_DECLARE_HANDLE(WDFSTRING);

#define WDF_NO_HANDLE NULL
#define WDF_NO_OBJECT_ATTRIBUTES NULL
#define WDF_NO_CONTEXT NULL
#define WDF_NO_SEND_OPTIONS NULL

// WdfUseDefault is 2 and so counts as true in a plain condition; compare with WdfTrue or WdfFalse
// explicitly.
typedef enum _WDF_TRI_STATE { WdfFalse = FALSE, WdfTrue = TRUE, WdfUseDefault = 2 } WDF_TRI_STATE;

typedef enum _WDF_EXECUTION_LEVEL {
    WdfExecutionLevelInvalid = 0,
    WdfExecutionLevelInheritFromParent,
    WdfExecutionLevelPassive,
    WdfExecutionLevelDispatch
} WDF_EXECUTION_LEVEL;

typedef enum _WDF_SYNCHRONIZATION_SCOPE {
    WdfSynchronizationScopeInvalid = 0,
    WdfSynchronizationScopeInheritFromParent,
    WdfSynchronizationScopeDevice,
    WdfSynchronizationScopeQueue,
    WdfSynchronizationScopeNone
} WDF_SYNCHRONIZATION_SCOPE;

// Cleanup runs when deletion of the object begins, while others may still hold references; destroy
// runs once the last reference is gone, just before the context memory goes away.
typedef VOID EVT_WDF_OBJECT_CONTEXT_CLEANUP(WDFOBJECT Object);
typedef EVT_WDF_OBJECT_CONTEXT_CLEANUP* PFN_WDF_OBJECT_CONTEXT_CLEANUP;
typedef VOID EVT_WDF_OBJECT_CONTEXT_DESTROY(WDFOBJECT Object);
typedef EVT_WDF_OBJECT_CONTEXT_DESTROY* PFN_WDF_OBJECT_CONTEXT_DESTROY;

typedef struct _WDF_OBJECT_CONTEXT_TYPE_INFO {
    ULONG Size;
    const char* ContextName;
    size_t ContextSize;
    const struct _WDF_OBJECT_CONTEXT_TYPE_INFO* UniqueType;
    PVOID EvtDriverGetUniqueContextType;
} WDF_OBJECT_CONTEXT_TYPE_INFO, *PWDF_OBJECT_CONTEXT_TYPE_INFO;
typedef const WDF_OBJECT_CONTEXT_TYPE_INFO* PCWDF_OBJECT_CONTEXT_TYPE_INFO;

// Fill it through WDF_OBJECT_ATTRIBUTES_INIT: a structure that is merely zeroed has Size 0 and the
// Invalid value in both enum fields.
typedef struct _WDF_OBJECT_ATTRIBUTES {
    ULONG Size;
    PFN_WDF_OBJECT_CONTEXT_CLEANUP EvtCleanupCallback;
    PFN_WDF_OBJECT_CONTEXT_DESTROY EvtDestroyCallback;
    WDF_EXECUTION_LEVEL ExecutionLevel;
    WDF_SYNCHRONIZATION_SCOPE SynchronizationScope;
    WDFOBJECT ParentObject;
    size_t ContextSizeOverride;
    PCWDF_OBJECT_CONTEXT_TYPE_INFO ContextTypeInfo;
} WDF_OBJECT_ATTRIBUTES, *PWDF_OBJECT_ATTRIBUTES;

// Wipes the whole structure, so it must run before any field is set. Afterwards there are no
// callbacks, no explicit parent and no context type.
inline void WDF_OBJECT_ATTRIBUTES_INIT(PWDF_OBJECT_ATTRIBUTES attributes) {
    RtlZeroMemory(attributes, sizeof(WDF_OBJECT_ATTRIBUTES));
    attributes->Size = sizeof(WDF_OBJECT_ATTRIBUTES);
    attributes->ExecutionLevel = WdfExecutionLevelInheritFromParent;
    attributes->SynchronizationScope = WdfSynchronizationScopeInheritFromParent;
}

// Pastes the type's name into the descriptor's name, so the argument must be a single identifier
// whose context type has already been declared with the macro below.
#define WDF_GET_CONTEXT_TYPE_INFO(_contexttype) (&WDF_##_contexttype##_TYPE_INFO)

// Declares the context type's descriptor and its typed accessor (null when the object
// carries no context of that type).
#define WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(_contexttype, _castingfunction)                        \
    inline const WDF_OBJECT_CONTEXT_TYPE_INFO WDF_##_contexttype##_TYPE_INFO = {                 \
        sizeof(WDF_OBJECT_CONTEXT_TYPE_INFO), #_contexttype, sizeof(_contexttype),               \
        &WDF_##_contexttype##_TYPE_INFO, NULL};                                                  \
    inline _contexttype* _castingfunction(WDFOBJECT Handle) {                                     \
        return static_cast<_contexttype*>(                                                       \
            WdfObjectGetTypedContextWorker(Handle, WDF_GET_CONTEXT_TYPE_INFO(_contexttype)));    \
    }
// The accessor's name is derived from the type: a type FOO gets WdfObjectGet_FOO.
#define WDF_DECLARE_CONTEXT_TYPE(_contexttype)                                                     \
    WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(_contexttype, WdfObjectGet_##_contexttype)

// Stores UniqueType, which the declaring macro points back at the descriptor itself, so creation
// and lookup use the same address.
#define WDF_OBJECT_ATTRIBUTES_SET_CONTEXT_TYPE(_attributes, _contexttype)                          \
    ((_attributes)->ContextTypeInfo = WDF_GET_CONTEXT_TYPE_INFO(_contexttype)->UniqueType)
// The order matters, since the initialiser would clear a context type set before it. The do/while
// makes the macro one statement, usable in an unbraced if.
#define WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(_attributes, _contexttype)                         \
    do {                                                                                           \
        WDF_OBJECT_ATTRIBUTES_INIT(_attributes);                                                   \
        WDF_OBJECT_ATTRIBUTES_SET_CONTEXT_TYPE(_attributes, _contexttype);                         \
    } while (0)
#define WdfObjectGetTypedContext(handle, type)                                                     \
    static_cast<type*>(WdfObjectGetTypedContextWorker((WDFOBJECT)(handle),                       \
                                                      WDF_GET_CONTEXT_TYPE_INFO(type)))

KPLAT_API PVOID WdfObjectGetTypedContextWorker(WDFOBJECT Handle,
                                               PCWDF_OBJECT_CONTEXT_TYPE_INFO TypeInfo);
// Adds a further context (and its cleanup and destroy callbacks) to an existing object.
KPLAT_API NTSTATUS WdfObjectAllocateContext(WDFOBJECT Handle,
                                            PWDF_OBJECT_ATTRIBUTES ContextAttributes,
                                            PVOID* Context);
// Children are cleaned up and deleted before their parent.
KPLAT_API VOID WdfObjectDelete(WDFOBJECT Object);
// Each reference needs a matching dereference, or the object's memory stays allocated after
// deletion.
KPLAT_API VOID WdfObjectReferenceActual(WDFOBJECT Handle, PVOID Tag, LONG Line, PCSTR File);
KPLAT_API VOID WdfObjectDereferenceActual(WDFOBJECT Handle, PVOID Tag, LONG Line, PCSTR File);
// A macro rather than a function, so that __LINE__ and __FILE__ are those of the caller.
#define WdfObjectReference(h) WdfObjectReferenceActual((h), NULL, __LINE__, __FILE__)
#define WdfObjectDereference(h) WdfObjectDereferenceActual((h), NULL, __LINE__, __FILE__)

// Relative time-outs of the framework, in 100 ns units.
#define WDF_REL_TIMEOUT_IN_MS(ms) (-((LONGLONG)(ms)) * 10000)
// Negative values mean relative to now: 5 gives -50000000. The cast comes before the
// multiplication because 300 s is 3000000000 units, more than a 32-bit LONG holds.
#define WDF_REL_TIMEOUT_IN_SEC(s) (-((LONGLONG)(s)) * 10000000)
// Stays positive, which marks an absolute system time rather than a delay from now: 20 gives
// 200000.
#define WDF_ABS_TIMEOUT_IN_MS(ms) (((LONGLONG)(ms)) * 10000)
