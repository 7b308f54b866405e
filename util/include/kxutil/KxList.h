// A doubly linked list of pointers; it owns its nodes, not the values.
#pragma once

#include <cstdint>
#include <new>

#include "kxutil/KxException.h"

template <class T> class KxList;

template <class T> class KxList<T*> {
  public:
    struct Node {
        Node* prev;
        Node* next;
        T* value;
    };

    KxList() = default;
    KxList(const KxList&) = delete;
    KxList& operator=(const KxList&) = delete;
    virtual ~KxList() { Clear(); }

    Node* Head() const { return _head; }
    Node* Tail() const { return _tail; }
    uint32_t Count() const { return _count; }
    bool IsEmpty() const { return _count == 0; }

    // Throws eKxException 1 when no node can be made.
    Node* Append(T* value) {
        Node* node = TryAppend(value);
        if (!node) {
            throw KX_EXCEPTION_ALLOCATION;
        }
        return node;
    }

    // Null, changing nothing, when no node can be made.
    Node* TryAppend(T* value) {
        auto* node = new (std::nothrow) Node{_tail, nullptr, value};
        if (!node) {
            return nullptr;
        }
        if (_tail) {
            _tail->next = node;
        } else {
            _head = node;
        }
        _tail = node;
        ++_count;
        return node;
    }

    void RemoveHead() {
        if (_head) {
            Remove(_head);
        }
    }

    // node must belong to this list.
    void Remove(Node* node) {
        if (node->prev) {
            node->prev->next = node->next;
        } else {
            _head = node->next;
        }
        if (node->next) {
            node->next->prev = node->prev;
        } else {
            _tail = node->prev;
        }
        delete node;
        --_count;
    }

    // Removes the first node holding value; false when none does.
    bool RemoveValue(const T* value) {
        for (Node* node = _head; node; node = node->next) {
            if (node->value == value) {
                Remove(node);
                return true;
            }
        }
        return false;
    }

    Node* Find(const T* value) const {
        for (Node* node = _head; node; node = node->next) {
            if (node->value == value) {
                return node;
            }
        }
        return nullptr;
    }

    // Frees every node; the values are left to their owners.
    void Clear() {
        Node* node = _head;
        while (node) {
            Node* next = node->next;
            delete node;
            node = next;
        }
        _head = nullptr;
        _tail = nullptr;
        _count = 0;
    }

  private:
    Node* _head = nullptr;
    Node* _tail = nullptr;
    uint32_t _count = 0;
};

// Appends a new copy of value, which the list's owner frees; false, with
// nothing made, when memory runs out.
template <class T> bool KxListAppendNew(KxList<T*>& list, const T& value) {
    T* copy = new (std::nothrow) T(value);
    if (!copy) {
        return false;
    }
    if (!list.TryAppend(copy)) {
        delete copy;
        return false;
    }
    return true;
}
