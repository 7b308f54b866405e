#include "kxutil/KxLock.h"

KxLock::KxLock() : _section(new std::recursive_mutex) {}

KxLock::~KxLock() = default;

void KxLock::Lock() {
    _section->lock();
}

void KxLock::Unlock() {
    _section->unlock();
}
