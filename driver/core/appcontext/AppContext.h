// One open application of a device: its id, the KX_IOCTL_CALLBACK requests it keeps
// parked, and a system thread that delivers the terminate message when the device goes
// away and recycles a parked request after 5 s without work.
//
// Lifetime: reference counted. The file object of the application handle holds the
// first reference; a caller that found the context by id holds one while it uses it,
// and every parked request holds one until it is completed. Shutdown (passive level,
// by the owner, once) ends the thread and completes what is still parked; the memory
// goes with the last reference.
#pragma once

#include "kplat/Kmdf.h"
#include "primitives/KernelEvent.h"
#include "primitives/KernelPool.h"
#include "primitives/SpinLock.h"
#include "rings/PacketLengthRing.h"

// Results of the delivery operations.
inline constexpr LONG kAppDelivered = 0;
inline constexpr LONG kAppFailed = -1;
inline constexpr LONG kAppNothingParked = -100;

inline constexpr ULONG kMaxParkedRequests = 8;

enum AppThreadState : LONG { AppThreadCreated = 0, AppThreadRunning = 1, AppThreadEnded = 2 };

class AppContext {
  public:
    KX_POOL_OBJECT

    // ownerProcessId: the process that opened the application handle.
    AppContext(ULONG id, UCHAR mark, ULONG ownerProcessId);

    // PASSIVE_LEVEL, on the context's own system thread.
    virtual void ThreadMain();
    virtual LONG SendTerminate();
    virtual LONG ExpireParkedCallback();
    virtual LONG NotifyAsio(bool notify);
    virtual void Start();
    virtual LONG SendReset();
    virtual LONG SendAsioCallback(ULONG code);

    void AddRef();
    void Release();

    // IRQL <= DISPATCH_LEVEL. STATUS_PENDING when parked (the request then belongs to this
    // context), STATUS_INVALID_DEVICE_REQUEST when refused, STATUS_CANCELLED when it was
    // already cancelled; the caller completes it unless it was parked.
    NTSTATUS Park(WDFREQUEST request);
    // A parked request taken out for completion by the caller, or null. Must be handed
    // back to CompleteTaken.
    WDFREQUEST Take();
    void CompleteTaken(WDFREQUEST request, NTSTATUS status, ULONG_PTR information);

    // IRQL <= DISPATCH_LEVEL (the device calls it under the list lock). true owes the
    // application one terminate message and wakes the thread; false withdraws what is owed.
    void SetGoingAway(bool goingAway);
    // Completes the parked requests that were sent on fileObject.
    void CompleteRequestsOfFile(WDFFILEOBJECT fileObject, NTSTATUS status);
    // Ends the thread (waiting for it) and completes every parked request.
    void Shutdown();

    ULONG Id() const { return id_; }
    void SetId(ULONG id) { id_ = id; }
    ULONG OwnerProcessId() const { return ownerProcessId_; }
    LONG Status() const { return status_; }
    LONG ParkedCount() const { return ReadAcquire(&parkedCount_); }
    LONG ThreadState() const { return ReadAcquire(&threadState_); }
    bool GoingAway() const { return ReadAcquire(&goingAway_) != 0; }

    bool IsAsioOwner() const { return ReadAcquire(&asioOwner_) != 0; }
    void SetAsioOwner(bool owner) { WriteRelease(&asioOwner_, owner ? 1 : 0); }
    bool IsAudioBlocker() const { return ReadAcquire(&audioBlocker_) != 0; }
    void SetAudioBlocker(bool blocker) { WriteRelease(&audioBlocker_, blocker ? 1 : 0); }

  protected:
    virtual ~AppContext();

  private:
    static void ThreadStart(PVOID context);
    static EVT_WDF_REQUEST_CANCEL OnParkedRequestCancelled;

    bool CreateThread();
    // Tells the thread to end and waits until it has.
    void StopThread();
    // Caller holds lock_. Removes request from the ring; true when it was there.
    bool RemoveParkedLocked(WDFREQUEST request);
    // Caller holds lock_. Moves every parked request into out; returns their number.
    ULONG DrainLocked(WDFREQUEST* out);
    // Caller holds lock_. Makes the requests non-cancelable; drops those whose cancel
    // routine owns them and returns how many are left at the front.
    ULONG UnmarkLocked(WDFREQUEST* requests, ULONG count);
    // Delivers one message into a parked request's output buffer.
    // shortBufferStatus: the completion status of a request whose buffer is too small
    // (STATUS_SUCCESS: the retrieval's own status).
    LONG Deliver(const void* message, ULONG size, NTSTATUS shortBufferStatus);

    UCHAR mark_;
    LONG firstRequestSeen_ = 0;
    LONG goingAway_ = 0;
    // 1 while a terminate message is owed: set by SetGoingAway(true) and by a request parked
    // while going away, taken by the thread at a wake. No lock: interlocked exchanges.
    LONG terminateOwed_ = 0;
    LONG asioOwner_ = 0;
    LONG audioBlocker_ = 0;
    LONG closed_ = 0; // set under lock_ by Shutdown: nothing parks any more
    SpinLock lock_;
    PacketLengthRing parked_;
    ULONG id_;
    ULONG ownerProcessId_;
    LONG parkedCount_ = 0;
    LONG references_ = 1;
    HANDLE thread_ = nullptr;
    PVOID threadObject_ = nullptr;
    KernelEvent stopEvent_;
    KernelEvent startEvent_;
    KernelEvent wakeEvent_;
    LONG threadState_ = AppThreadCreated;
    LONG status_ = 0;
};
