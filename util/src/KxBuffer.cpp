/*
 * Keeps a byte block in malloc memory that grows on demand and is zero-filled as it grows. Append
 * asks Grow for room, Grow lets CapacityFor choose a size by the growth mode, and Restart goes
 * back to an empty block of the initial size. Running out of memory gives false there, while the
 * copy constructor throws.
 */
#include "kxutil/KxBuffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "kxutil/KxException.h"

namespace {

constexpr uint64_t kMaxBytes = std::numeric_limits<size_t>::max() / 2;

} // namespace

KxBuffer::KxBuffer(const KxBuffer& other)
    : _growMode(other._growMode), _initialSize(other._initialSize) {
    if (other._data && other._capacity) {
        _data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(other._capacity)));
        if (!_data) {
            throw KX_EXCEPTION_ALLOCATION;
        }
        std::memcpy(_data, other._data, static_cast<size_t>(other._capacity));
        _capacity = other._capacity;
        _length = other._length;
    }
}

KxBuffer::~KxBuffer() {
    Free();
}

void KxBuffer::Free() {
    std::free(_data);
    _data = nullptr;
    _capacity = 0;
    _length = 0;
}

bool KxBuffer::Restart() {
    if (_fixed) {
        return true;
    }
    Free();
    if (_initialSize == 0) {
        return true;
    }
    if (_initialSize > kMaxBytes) {
        return false;
    }
    _data = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(_initialSize)));
    if (!_data) {
        return false;
    }
    _capacity = _initialSize;
    return true;
}

// Gives 0 for a need above kMaxBytes, which Grow reads as failure. For a need of 1500, doubling
// from 400 gives 1600 and kGrowBy1024 gives 2048; a need of exactly 1024 also gives 2048 there.
uint64_t KxBuffer::CapacityFor(uint64_t need) const {
    if (need > kMaxBytes) {
        return 0;
    }
    switch (_growMode) {
    case kGrowDoubling: {
        uint64_t capacity = _capacity;
        if (capacity == 0) {
            capacity = _initialSize ? _initialSize : 1;
        }
        while (capacity < need) {
            capacity *= 2;
        }
        return capacity;
    }
    case kGrowBy1024:
        return need / 1024 * 1024 + 1024;
    default:
        return need;
    }
}

bool KxBuffer::Grow(uint64_t need) {
    if (need <= _capacity) {
        return true;
    }
    uint64_t capacity = CapacityFor(need);
    if (capacity < need || capacity > kMaxBytes) {
        return false;
    }
    auto* grown = static_cast<uint8_t*>(std::realloc(_data, static_cast<size_t>(capacity)));
    // realloc leaves the old block valid on failure, so _data is replaced only after success.
    if (!grown) {
        return false;
    }
    std::memset(grown + _capacity, 0, static_cast<size_t>(capacity - _capacity));
    _data = grown;
    _capacity = capacity;
    return true;
}

bool KxBuffer::Append(const void* bytes, uint64_t n) {
    if (n == 0) {
        return true;
    }
    // Subtracting keeps the test from wrapping, as _length + n could for a huge n.
    if (n > kMaxBytes - _length || !Grow(_length + n)) {
        return false;
    }
    std::memmove(_data + _length, bytes, static_cast<size_t>(n));
    _length += n;
    return true;
}
