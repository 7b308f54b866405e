// A manual-reset event: once set it stays set, and every wait returns at
// once, until it is reset. A Set releases every thread waiting at that moment,
// even when a Reset follows at once. On Windows it is a Win32 event object.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

class KxEvent {
  public:
    KxEvent();
    KxEvent(const KxEvent&) = delete;
    KxEvent& operator=(const KxEvent&) = delete;
    virtual ~KxEvent();

    // All do nothing (and Wait fails) when the event could not be created.
    void Set();
    void Reset();
    // Waits until the event is set; true on success.
    bool Wait();
    bool IsSet() const;
    bool IsValid() const { return _state != nullptr; }

  private:
    friend struct KxEventInspector; // tests of the portable form

    struct State; // per platform
    std::unique_ptr<State> _state;
};
