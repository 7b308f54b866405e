// A growable byte buffer that owns its bytes.
#pragma once

#include <cstdint>

class KxBuffer {
  public:
    enum GrowMode : uint32_t {
        kGrowDoubling = 0, // double until the need fits
        kGrowBy1024 = 1,   // the need rounded down to 1024, plus 1024
        kGrowExact = 2,    // any other value: exactly the need
    };

    static constexpr uint64_t kDefaultInitialSize = 256;

    KxBuffer() = default;
    // Deep copy: growMode, initialSize, capacity, length and every allocated
    // byte; the copy is never fixed. Throws eKxException 1 when the bytes cannot
    // be allocated.
    KxBuffer(const KxBuffer& other);
    KxBuffer& operator=(const KxBuffer&) = delete;
    virtual ~KxBuffer();

    const uint8_t* Data() const { return _data; }
    uint8_t* Data() { return _data; }
    uint64_t Length() const { return _length; }
    uint64_t Capacity() const { return _capacity; }
    bool IsFixed() const { return _fixed; }
    uint32_t GrowMode() const { return _growMode; }
    uint64_t InitialSize() const { return _initialSize; }

    void SetFixed(bool fixed) { _fixed = fixed; }
    void SetGrowMode(uint32_t mode) { _growMode = mode; }
    void SetInitialSize(uint64_t size) { _initialSize = size; }

    // Unless fixed: frees the bytes and allocates initialSize zero-filled bytes,
    // length 0. False when that allocation failed (capacity is then 0).
    bool Restart();
    // Appends n bytes, growing by the grow mode and zero-filling what is added.
    // False when the buffer cannot grow; it then keeps what it held.
    bool Append(const void* bytes, uint64_t n);
    // Makes room for need bytes in all; false when the allocation fails.
    bool Grow(uint64_t need);
    // The capacity that the grow mode gives for need bytes; 0 when too large.
    uint64_t CapacityFor(uint64_t need) const;
    // Frees the bytes: no data, capacity 0, length 0.
    void Free();

  private:
    bool _fixed = false;
    uint32_t _growMode = kGrowDoubling;
    uint64_t _initialSize = kDefaultInitialSize;
    uint8_t* _data = nullptr;
    uint64_t _capacity = 0;
    uint64_t _length = 0;
};
