// The context of one open device: its opens, its descriptor copy and its
// backend proxy. The pipe handle applications hold is its address.
//
// Lifetime: held by the manager's pipe list while linked, by an opener while
// its open runs and by every forwarded call while it runs. The last holder to
// let go runs the backend's Cleanup (once, outside every lock) and frees it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "kxutil/KxString.h"

#include "ConduixDeviceProxy.h"

enum class PipeState { Loading, Open, Failed };

class ConduixPipeContext {
  public:
    ConduixPipeContext(const ConduixDeviceDescriptor& descriptor, const KxString& backendName);
    ConduixPipeContext(const ConduixPipeContext&) = delete;
    ConduixPipeContext& operator=(const ConduixPipeContext&) = delete;

    void Hold();
    // Lets go; the last holder cleans the backend up and frees the context.
    // The backend Cleanup's status when it ran here, else 0.
    ConduixStatus Release();

    // The removal's path, by the holder of the list's hold once the context
    // is unlinked: waits until every other holder has let go, tells the
    // backend the device is gone and lets go, running its Cleanup here.
    ConduixStatus ReleaseAfterSurpriseRemoval();

    // Opener side: the outcome of the open, told to whoever waits for it.
    void Finish(PipeState state, ConduixStatus status);
    // Waits until the open has an outcome; its status (0 when open).
    ConduixStatus WaitForOpen();
    PipeState State();

    uint32_t refCount = 1; // opens not yet closed; guarded by the manager lock
    uint32_t appId = 0;
    ConduixDeviceDescriptor descriptor;
    ConduixDeviceProxy* proxy = nullptr; // owned; set before the state becomes Open
    KxString backendName;
    bool backendOpen = false; // Init succeeded: the backend's Cleanup is owed

  protected:
    virtual ~ConduixPipeContext();

  private:
    std::atomic<uint32_t> _holders{1}; // decremented under _stateMutex
    std::mutex _stateMutex;
    std::condition_variable _stateChanged; // state set, or one holder left
    PipeState _state = PipeState::Loading;
    ConduixStatus _status = kConduixOk;
};
