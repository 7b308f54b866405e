// A manual-reset event: once set it stays set, and every wait returns at
// once, until it is reset.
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
    struct State {
        mutable std::mutex mutex;
        std::condition_variable signalled;
        bool set = false;
    };
    std::unique_ptr<State> _state;
};
