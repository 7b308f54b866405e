// A growable array with slack at its front: removing from the front and
// appending at the back are cheap.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "kxutil/KxException.h"

template <class T> class KxArray {
  public:
    static constexpr uint32_t kDefaultGrowBy = 8;

    // A store of growBy elements, no elements. Without memory the array has no
    // store: Append and RemoveAt then fail and indexing throws code 1.
    explicit KxArray(uint32_t growBy = kDefaultGrowBy) : _growBy(growBy ? growBy : kDefaultGrowBy) {
        _items = AllocateStore(_growBy);
        _capacity = _items ? _growBy : 0;
    }

    // Deep copy into the same slots; throws code 1 when the store cannot be made.
    KxArray(const KxArray& other) : _growBy(other._growBy) {
        _items = AllocateStore(other._capacity);
        if (!_items && other._capacity) {
            throw KX_EXCEPTION_ALLOCATION;
        }
        _capacity = other._capacity;
        _head = other._head;
        _end = other._head;
        try {
            for (; _end < other._end; ++_end) {
                new (&_items[_end]) T(other._items[_end]);
            }
        } catch (...) {
            DestroyAll();
            throw;
        }
    }

    KxArray& operator=(const KxArray&) = delete;

    virtual ~KxArray() { DestroyAll(); }

    bool HasStore() const { return _items != nullptr; }
    uint32_t Count() const { return _end - _head; }
    uint32_t Capacity() const { return _capacity; }
    uint32_t Head() const { return _head; }
    uint32_t End() const { return _end; }
    uint32_t GrowBy() const { return _growBy; }

    T& operator[](uint32_t index) { return _items[CheckedSlot(index)]; }
    const T& operator[](uint32_t index) const { return _items[CheckedSlot(index)]; }

    bool Append(const T& value) {
        if (!_items) {
            return false;
        }
        if (_end == _capacity) {
            // A value that lives in the store must survive the move or regrowth.
            if (InStore(&value)) {
                T copy(value);
                return Append(std::move(copy));
            }
            if (!MakeRoomAtEnd()) {
                return false;
            }
        }
        new (&_items[_end]) T(value);
        ++_end;
        return true;
    }

    bool Append(T&& value) {
        if (!_items) {
            return false;
        }
        if (_end == _capacity) {
            if (InStore(&value)) {
                T moved(std::move(value));
                return Append(std::move(moved));
            }
            if (!MakeRoomAtEnd()) {
                return false;
            }
        }
        new (&_items[_end]) T(std::move(value));
        ++_end;
        return true;
    }

    bool RemoveAt(uint32_t index) {
        if (!_items || index >= Count()) {
            return false;
        }
        uint32_t slot = _head + index;
        _items[slot].~T();
        if (slot == _end - 1) {
            --_end;
        } else if (slot == _head) {
            ++_head;
        } else {
            uint32_t before = slot - _head;
            uint32_t after = _end - 1 - slot;
            if (before > after) {
                for (uint32_t i = slot; i + 1 < _end; ++i) {
                    MoveSlot(i + 1, i);
                }
                --_end;
            } else {
                for (uint32_t i = slot; i > _head; --i) {
                    MoveSlot(i - 1, i);
                }
                ++_head;
            }
        }
        return true;
    }

    // Releases every element; the store stays.
    void Clear() {
        for (uint32_t i = _head; i < _end; ++i) {
            _items[i].~T();
        }
        _head = 0;
        _end = 0;
    }

  private:
    static T* AllocateStore(uint32_t count) {
        if (count == 0) {
            return nullptr;
        }
        return static_cast<T*>(::operator new (sizeof(T) * size_t{count}, std::nothrow));
    }

    void DestroyAll() {
        Clear();
        ::operator delete(_items);
        _items = nullptr;
        _capacity = 0;
    }

    uint32_t CheckedSlot(uint32_t index) const {
        if (!_items) {
            throw KX_EXCEPTION_ALLOCATION;
        }
        if (index >= Count()) {
            throw KX_EXCEPTION_INDEX;
        }
        return _head + index;
    }

    bool InStore(const T* p) const {
        auto address = reinterpret_cast<uintptr_t>(p);
        return address >= reinterpret_cast<uintptr_t>(_items) &&
               address < reinterpret_cast<uintptr_t>(_items + _capacity);
    }

    // Constructs slot to from slot from and ends the life of slot from.
    void MoveSlot(uint32_t from, uint32_t to) {
        new (&_items[to]) T(std::move(_items[from]));
        _items[from].~T();
    }

    // A full store first reuses one slot of front slack, else grows by growBy.
    bool MakeRoomAtEnd() {
        if (_head > 0) {
            for (uint32_t i = _head; i < _end; ++i) {
                MoveSlot(i, i - 1);
            }
            --_head;
            --_end;
            return true;
        }
        if (_capacity > UINT32_MAX - _growBy) {
            return false;
        }
        uint32_t capacity = _capacity + _growBy;
        T* grown = AllocateStore(capacity);
        if (!grown) {
            return false;
        }
        for (uint32_t i = _head; i < _end; ++i) {
            new (&grown[i]) T(std::move(_items[i]));
            _items[i].~T();
        }
        ::operator delete(_items);
        _items = grown;
        _capacity = capacity;
        return true;
    }

    uint32_t _growBy;
    T* _items = nullptr;
    uint32_t _capacity = 0;
    uint32_t _head = 0;
    uint32_t _end = 0;
};
