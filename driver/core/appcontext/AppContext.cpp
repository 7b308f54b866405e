#include "appcontext/AppContext.h"

#include "entry/FrameworkContexts.h"

namespace {

constexpr ULONG kParkedRingBytes = kMaxParkedRequests * sizeof(WDFREQUEST) + 1;

} // namespace

AppContext::AppContext(ULONG id, UCHAR mark, ULONG ownerProcessId)
    : mark_(mark), id_(id), ownerProcessId_(ownerProcessId) {
    bool ready = lock_.Create();
    ready = parked_.Allocate(kParkedRingBytes) && ready;
    ready = stopEvent_.Initialize() && ready;
    ready = startEvent_.Initialize() && ready;
    ready = wakeEvent_.Initialize() && ready;
    if (!ready || !CreateThread())
        status_ = -1;
}

AppContext::~AppContext() {
    // The owner calls Shutdown before the last reference goes; this only guards the thread.
    StopThread();
    parked_.Free();
}

bool AppContext::CreateThread() {
    // The thread holds a reference of its own: the context outlives it even when the thread
    // cannot be waited for.
    AddRef();
    // Created in the opening application's context: the handle must be a kernel handle.
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    NTSTATUS status = PsCreateSystemThread(&thread_, THREAD_ALL_ACCESS, &attributes, nullptr,
                                           nullptr, &AppContext::ThreadStart, this);
    if (!NT_SUCCESS(status)) {
        thread_ = nullptr;
        Release();
        return false;
    }
    status = ObReferenceObjectByHandle(thread_, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                       &threadObject_, nullptr);
    if (!NT_SUCCESS(status)) {
        // Without a way to wait for it, the thread is told to end at once.
        threadObject_ = nullptr;
        stopEvent_.Set();
        return false;
    }
    return true;
}

void AppContext::ThreadStart(PVOID context) {
    auto* self = static_cast<AppContext*>(context);
    self->ThreadMain();
    self->Release();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

void AppContext::Start() {
    startEvent_.Set();
}

void AppContext::AddRef() {
    InterlockedIncrement(&references_);
}

void AppContext::Release() {
    if (InterlockedDecrement(&references_) == 0)
        delete this;
}

void AppContext::SetGoingAway(bool goingAway) {
    if (goingAway) {
        WriteRelease(&goingAway_, 1);
        InterlockedExchange(&terminateOwed_, 1);
        wakeEvent_.Set();
    } else {
        WriteRelease(&goingAway_, 0);
        InterlockedExchange(&terminateOwed_, 0);
    }
}

NTSTATUS AppContext::Park(WDFREQUEST request) {
    // The first request only tells the application that its callback thread runs.
    if (InterlockedExchange(&firstRequestSeen_, 1) == 0)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (status_ != 0 || ThreadState() == AppThreadEnded)
        return STATUS_INVALID_DEVICE_REQUEST;
    REQUEST_CONTEXT* requestContext = GetRequestContext(request);
    if (requestContext == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;

    lock_.Acquire();
    if (closed_ != 0 || !parked_.IsValid() ||
        ReadAcquire(&parkedCount_) >= LONG{kMaxParkedRequests}) {
        lock_.Release();
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Marked under the lock: a cancel routine looks for the request under the same lock,
    // so it always finds it in the ring.
    requestContext->parkedIn = this;
    AddRef();
    if (!NT_SUCCESS(WdfRequestMarkCancelableEx(request, &AppContext::OnParkedRequestCancelled))) {
        requestContext->parkedIn = nullptr;
        lock_.Release();
        Release();
        return STATUS_CANCELLED;
    }
    parked_.Write(sizeof(request), reinterpret_cast<const uint8_t*>(&request));
    InterlockedIncrement(&parkedCount_);
    lock_.Release();
    // A request parked while the device goes away hears the terminate message.
    if (GoingAway())
        InterlockedExchange(&terminateOwed_, 1);
    wakeEvent_.Set();
    return STATUS_PENDING;
}

void AppContext::OnParkedRequestCancelled(WDFREQUEST request) {
    REQUEST_CONTEXT* requestContext = GetRequestContext(request);
    AppContext* self = requestContext != nullptr ? requestContext->parkedIn : nullptr;
    if (self != nullptr) {
        self->lock_.Acquire();
        if (self->RemoveParkedLocked(request))
            InterlockedDecrement(&self->parkedCount_);
        self->lock_.Release();
        requestContext->parkedIn = nullptr;
    }
    WdfRequestCompleteWithInformation(request, STATUS_CANCELLED, 0);
    if (self != nullptr)
        self->Release();
}

ULONG AppContext::DrainLocked(WDFREQUEST* out) {
    ULONG count = 0;
    WDFREQUEST request = nullptr;
    while (count < kMaxParkedRequests &&
           parked_.Read(sizeof(request), reinterpret_cast<uint8_t*>(&request)) == sizeof(request)) {
        out[count++] = request;
    }
    return count;
}

bool AppContext::RemoveParkedLocked(WDFREQUEST request) {
    WDFREQUEST held[kMaxParkedRequests];
    ULONG count = DrainLocked(held);
    bool found = false;
    for (ULONG i = 0; i < count; ++i) {
        if (!found && held[i] == request) {
            found = true;
            continue;
        }
        parked_.Write(sizeof(held[i]), reinterpret_cast<const uint8_t*>(&held[i]));
    }
    return found;
}

ULONG AppContext::UnmarkLocked(WDFREQUEST* requests, ULONG count) {
    // Unmarked under the lock: a cancel routine that got there first completes its request
    // once it has the lock, so a request it owns is dropped here and never touched again.
    ULONG kept = 0;
    for (ULONG i = 0; i < count; ++i) {
        if (WdfRequestUnmarkCancelable(requests[i]) != STATUS_CANCELLED)
            requests[kept++] = requests[i];
    }
    return kept;
}

WDFREQUEST AppContext::Take() {
    WDFREQUEST request = nullptr;
    lock_.Acquire();
    for (;;) {
        WDFREQUEST candidate = nullptr;
        if (parked_.Read(sizeof(candidate), reinterpret_cast<uint8_t*>(&candidate)) !=
            sizeof(candidate))
            break;
        InterlockedDecrement(&parkedCount_);
        if (UnmarkLocked(&candidate, 1) == 1) {
            request = candidate;
            break;
        }
    }
    lock_.Release();
    return request;
}

void AppContext::CompleteTaken(WDFREQUEST request, NTSTATUS status, ULONG_PTR information) {
    REQUEST_CONTEXT* requestContext = GetRequestContext(request);
    if (requestContext != nullptr)
        requestContext->parkedIn = nullptr;
    WdfRequestCompleteWithInformation(request, status, information);
    Release();
}

void AppContext::CompleteRequestsOfFile(WDFFILEOBJECT fileObject, NTSTATUS status) {
    WDFREQUEST held[kMaxParkedRequests];
    WDFREQUEST matched[kMaxParkedRequests];
    ULONG matchedCount = 0;
    lock_.Acquire();
    ULONG count = DrainLocked(held);
    for (ULONG i = 0; i < count; ++i) {
        if (WdfRequestGetFileObject(held[i]) == fileObject) {
            matched[matchedCount++] = held[i];
            InterlockedDecrement(&parkedCount_);
        } else {
            parked_.Write(sizeof(held[i]), reinterpret_cast<const uint8_t*>(&held[i]));
        }
    }
    matchedCount = UnmarkLocked(matched, matchedCount);
    lock_.Release();
    // Hold this context while completing: the last parked request may hold the last reference.
    AddRef();
    for (ULONG i = 0; i < matchedCount; ++i)
        CompleteTaken(matched[i], status, 0);
    Release();
}

void AppContext::StopThread() {
    stopEvent_.Set();
    if (threadObject_ != nullptr) {
        KeWaitForSingleObject(threadObject_, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(threadObject_);
        threadObject_ = nullptr;
    }
    if (thread_ != nullptr) {
        ZwClose(thread_);
        thread_ = nullptr;
    }
}

void AppContext::Shutdown() {
    StopThread();
    WDFREQUEST held[kMaxParkedRequests];
    lock_.Acquire();
    closed_ = 1;
    ULONG count = DrainLocked(held);
    InterlockedExchangeAdd(&parkedCount_, -static_cast<LONG>(count));
    count = UnmarkLocked(held, count);
    lock_.Release();
    AddRef();
    for (ULONG i = 0; i < count; ++i)
        CompleteTaken(held[i], STATUS_INVALID_DEVICE_REQUEST, 0);
    Release();
}
