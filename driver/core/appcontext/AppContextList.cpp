/*
 * Keeps the contexts in a doubly linked list of pool-allocated nodes, appended at the tail and
 * guarded by one lock. Methods with callerHoldsLock take the lock only when it is false, so a
 * caller can join several steps under one hold. The list itself holds no reference on a context,
 * so a context must be removed before its last reference goes.
 */
#include "appcontext/AppContextList.h"

#include "appcontext/AppContext.h"

namespace {

// Remembers whether it took the lock, so a nested call leaves the outer hold in place.
class ListLockScope {
  public:
    ListLockScope(AppContextList& list, bool callerHoldsLock)
        : list_(list), taken_(!callerHoldsLock) {
        if (taken_)
            list_.Lock();
    }
    ~ListLockScope() {
        if (taken_)
            list_.Unlock();
    }
    ListLockScope(const ListLockScope&) = delete;
    ListLockScope& operator=(const ListLockScope&) = delete;

  private:
    AppContextList& list_;
    bool taken_;
};

} // namespace

AppContextList::AppContextList() : head_(nullptr), tail_(nullptr), count_(0) {}

AppContextList::~AppContextList() {
    // The chain is detached under the lock and freed outside it; the contexts are not touched.
    lock_.Acquire();
    AppContextNode* node = head_;
    head_ = tail_ = nullptr;
    count_ = 0;
    lock_.Release();
    while (node != nullptr) {
        AppContextNode* next = node->next;
        PoolFree(node);
        node = next;
    }
}

bool AppContextList::Create() {
    return lock_.Create();
}

bool AppContextList::Add(AppContext* context, bool callerHoldsLock) {
    // Allocated before the scope below, so a failure leaves the list unchanged.
    auto* node = static_cast<AppContextNode*>(PoolAllocate(sizeof(AppContextNode)));
    if (node == nullptr)
        return false;
    node->context = context;
    node->next = nullptr;
    ListLockScope scope(*this, callerHoldsLock);
    node->previous = tail_;
    if (tail_ != nullptr)
        tail_->next = node;
    else
        head_ = node;
    tail_ = node;
    ++count_;
    return true;
}

// The lock must be held. The node stays allocated for the caller to free; unlinking the only node
// sets both ends to null.
void AppContextList::Unlink(AppContextNode* node) {
    if (node->previous != nullptr)
        node->previous->next = node->next;
    else
        head_ = node->next;
    if (node->next != nullptr)
        node->next->previous = node->previous;
    else
        tail_ = node->previous;
    --count_;
}

void AppContextList::Remove(AppContext* context, bool callerHoldsLock) {
    AppContextNode* node = nullptr;
    {
        ListLockScope scope(*this, callerHoldsLock);
        node = FindByObject(context, true);
        if (node != nullptr)
            Unlink(node);
    }
    PoolFree(node);
}

AppContextNode* AppContextList::FindByObject(AppContext* context, bool callerHoldsLock) {
    ListLockScope scope(*this, callerHoldsLock);
    for (AppContextNode* node = head_; node != nullptr; node = node->next) {
        if (node->context == context)
            return node;
    }
    return nullptr;
}

// Adds no reference: the pointer is good only while something else keeps the context alive. With
// duplicate ids the earliest added wins.
AppContext* AppContextList::FindById(ULONG id, bool callerHoldsLock) {
    ListLockScope scope(*this, callerHoldsLock);
    for (AppContextNode* node = head_; node != nullptr; node = node->next) {
        if (node->context->Id() == id)
            return node->context;
    }
    return nullptr;
}

AppContext* AppContextList::ReferenceById(ULONG id) {
    ListLockScope scope(*this, false);
    AppContext* context = FindById(id, true);
    // Referenced before the lock is dropped, or the context could be removed and released in
    // between. The caller owes a Release.
    if (context != nullptr)
        context->AddRef();
    return context;
}

ULONG AppContextList::Count(bool callerHoldsLock) {
    ListLockScope scope(*this, callerHoldsLock);
    return count_;
}
