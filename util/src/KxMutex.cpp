#include "kxutil/KxMutex.h"

#include <new>

KxMutex::KxMutex() : _mutex(new (std::nothrow) std::recursive_mutex) {}

KxMutex::~KxMutex() = default;

void KxMutex::Lock() {
    if (_mutex) {
        _mutex->lock();
    }
}

void KxMutex::Unlock() {
    if (_mutex) {
        _mutex->unlock();
    }
}
