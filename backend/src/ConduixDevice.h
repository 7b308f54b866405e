// The backend's device object: shared state, the callback registrations and
// the callback thread. Derived classes add the device I/O.
//
// Lifetime: reference counted. The device list holds one reference, each
// export holds one while it runs, and the callback thread holds one until its
// last act, so a thread that outlives a Close keeps its object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include <kx/KxCapabilities.h>
#include <kx/KxConduixApi.h>

#include "kxutil/KxList.h"
#include "kxutil/KxLock.h"

// A callback buffer.
struct SimpleMessage {
    uint32_t capacity;
    uint32_t length; // bytes of the last message received
    uint8_t* data;
};

inline constexpr uint32_t kSimpleMessageCapacity = 0x2000C;
inline constexpr uint32_t kMessagePoolSize = 4;

class ConduixDevice {
  public:
    explicit ConduixDevice(uint32_t id);
    ConduixDevice(const ConduixDevice&) = delete;
    ConduixDevice& operator=(const ConduixDevice&) = delete;

    void AddRef();
    void Release();
    // The descriptor id the object was created for.
    uint32_t Id() const { return _id; }

    virtual int32_t Init(const ConduixDeviceDescriptor& descriptor);
    virtual int32_t StartCallbacks();
    virtual int32_t EnableCallbacks(uint32_t appId);
    virtual int32_t Close();
    virtual int32_t GetDevCapsSize(uint32_t* size);
    virtual int32_t GetDevCaps(void* buffer, uint32_t size);
    virtual int32_t GetAppId(uint32_t* appId) = 0;
    virtual int32_t Message(const void* request, void* reply, uint32_t replySize,
                            uint32_t* returned) = 0;
    virtual int32_t RegisterCallback(ConduixCallback function, void* context, uint32_t type,
                                     uint32_t key);
    virtual int32_t SurpriseRemoval() = 0;
    virtual int32_t WaitCallback();
    virtual int32_t WakeCallback();
    virtual int32_t DeviceControl(uint32_t code, const void* input, uint32_t inputSize,
                                  void* output, uint32_t outputSize, uint32_t* returned);
    // Calls the registrations that match the message; length is the bytes
    // received. Messages whose header size is below 12 or beyond length are
    // dropped.
    virtual int32_t DispatchCallback(const uint8_t* message, uint32_t length);

    // Registrations alive (for tests and traces).
    uint32_t CallbackCount();
    bool CallbackThreadRunning();
    // Waits up to ms for the callback thread's end; true when none runs.
    bool WaitCallbackThreadEnd(uint32_t ms);

  protected:
    virtual ~ConduixDevice();

    // True when a callback thread could wait for callbacks now.
    virtual bool CanWaitCallbacks() { return true; }
    // Makes a waiting callback request return (the last step of a stop).
    virtual void ForceWaitEnd() {}
    // Runs on the callback thread once its loop has ended, before the thread
    // lets go of the object. closeHere: a close was asked for on this thread
    // and is finished here; abandoned: the closer stopped waiting.
    virtual void OnCallbackThreadEnd(bool closeHere, bool abandoned);

    SimpleMessage* TakeMessage();
    void ReturnMessage(SimpleMessage* message);
    // The stop of a close; false when the thread did not end in time (it then
    // keeps its object and finishes alone).
    bool StopCallbackThread();
    void FreeLists();

    bool StopRequested();
    void SignalStarted();
    // Waits up to ms or until a stop is asked for; true when stopping.
    bool PauseUnlessStopped(uint32_t ms);
    bool OnCallbackThread();

    ConduixDeviceDescriptor _descriptor{}; // written by Init only
    KxLock _lock;                          // guards _messagePool, _callbacks, _caps; held while callbacks run
    KxList<SimpleMessage*> _messagePool;
    KxList<CallbackDescriptor*> _callbacks; // a null function marks one removed during a walk
    uint32_t _dispatchDepth = 0;            // guarded by _lock
    std::atomic<uint32_t> _callbackThreadId{0};
    std::atomic<uint32_t> _appId{0};
    CapabilitiesRecord _caps{}; // guarded by _lock

  private:
    static uint32_t CallbackThreadMain(void* arg);
    void PurgeRemovedCallbacks();

    const uint32_t _id;
    std::atomic<uint32_t> _references{1};

    // Callback thread state, guarded by _stateMutex.
    std::mutex _stateMutex;
    std::condition_variable _stateChanged;
    bool _started = false;       // the thread has begun to wait (startedEvent)
    bool _threadRunning = false; // from StartCallbacks until the thread's end
    bool _stop = false;          // set by a close; the loop ends
    bool _closeOnThread = false; // a close asked for on the callback thread
    bool _abandoned = false;     // the closer stopped waiting for the thread
    std::thread::id _threadSystemId;
};
