// The application contexts of one device: a locked, doubly linked list of nodes from pool.
// The list owns its nodes, not the contexts. Lock order: the list lock before a
// context's own lock.
#pragma once

#include "primitives/KernelPool.h"
#include "primitives/SpinLock.h"

class AppContext;

struct AppContextNode {
    AppContext* context;
    AppContextNode* previous;
    AppContextNode* next;
};

class AppContextList {
  public:
    KX_POOL_OBJECT

    AppContextList();
    ~AppContextList();
    AppContextList(const AppContextList&) = delete;
    AppContextList& operator=(const AppContextList&) = delete;

    bool Create();

    // False when the node can't be allocated: the context is then not listed.
    bool Add(AppContext* context, bool callerHoldsLock = false);
    // A context that is not listed is ignored.
    void Remove(AppContext* context, bool callerHoldsLock = false);
    AppContextNode* FindByObject(AppContext* context, bool callerHoldsLock);
    AppContext* FindById(ULONG id, bool callerHoldsLock);
    // The listed context with that id with a reference taken for the caller, or null.
    AppContext* ReferenceById(ULONG id);
    ULONG Count(bool callerHoldsLock);

    void Lock() { lock_.Acquire(); }
    void Unlock() { lock_.Release(); }

    // Calls fn(context) for every listed context; the caller holds the lock.
    template <class Fn> void ForEachLocked(Fn&& fn) {
        for (AppContextNode* node = head_; node != nullptr; node = node->next)
            fn(node->context);
    }

  private:
    void Unlink(AppContextNode* node);

    SpinLock lock_;
    AppContextNode* head_;
    AppContextNode* tail_;
    ULONG count_;
};
