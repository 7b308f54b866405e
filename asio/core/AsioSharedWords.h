// Access to the words of the ASIO area that both sides touch while streaming:
// each is read or written once, whole, as the other side may change it at
// any time.
#pragma once

#include <cstddef>
#include <cstdint>

#include <kx/KxAsioBuffer.h>

inline uint32_t LoadSharedWord(const uint8_t* area, size_t offset) {
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(area + offset), __ATOMIC_ACQUIRE);
}

inline void StoreSharedWord(uint8_t* area, size_t offset, uint32_t value) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(area + offset), value, __ATOMIC_RELEASE);
}

// The ASIO driver's side of `pendingQuanta`.
inline int32_t TakePendingQuanta(uint8_t* area) {
    return __atomic_exchange_n(
        reinterpret_cast<int32_t*>(area + offsetof(AsioBufferHeader, pendingQuanta)), 0,
        __ATOMIC_ACQ_REL);
}

// The device driver's side of `pendingQuanta`.
inline void AddPendingQuantum(uint8_t* area) {
    __atomic_fetch_add(reinterpret_cast<int32_t*>(area + offsetof(AsioBufferHeader, pendingQuanta)),
                       1, __ATOMIC_ACQ_REL);
}
