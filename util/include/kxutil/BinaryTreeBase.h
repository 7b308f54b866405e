// A binary search tree that owns its nodes; the base of the dictionaries.
#pragma once

#include <cstdint>
#include <new>

// Three-way key order used by the trees: -1, 0 or 1.
template <class K> struct KxKeyOrder {
    static int32_t Compare(const K& a, const K& b) { return a < b ? -1 : (b < a ? 1 : 0); }
};

template <class K, class V, class Order = KxKeyOrder<K>> class BinaryTreeBase {
  public:
    class Node {
      public:
        Node(const K& k, const V& v) : key(k), value(v) {}
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;
        // Deletes both subtrees, then the value and the key go with the node.
        virtual ~Node() {
            delete left;
            delete right;
        }

        K key;
        V value;
        Node* left = nullptr;
        Node* right = nullptr;
        Node* parent = nullptr;
    };

    BinaryTreeBase() = default;
    BinaryTreeBase(const BinaryTreeBase&) = delete;
    BinaryTreeBase& operator=(const BinaryTreeBase&) = delete;
    virtual ~BinaryTreeBase() { delete _root; }

    virtual Node* NewNode(const K& key, const V& value) {
        return new (std::nothrow) Node(key, value);
    }

    // Links node below the last node of the search path; equal keys go right.
    virtual void InsertNode(Node* node) {
        Node* parent = nullptr;
        Node* at = _root;
        bool left = false;
        while (at) {
            parent = at;
            left = Order::Compare(node->key, at->key) < 0;
            at = left ? at->left : at->right;
        }
        node->parent = parent;
        node->left = nullptr;
        node->right = nullptr;
        if (!parent) {
            _root = node;
        } else if (left) {
            parent->left = node;
        } else {
            parent->right = node;
        }
    }

    // Unlinks z and returns the node that follows it in key order, to go on
    // walking from (null when z was the last). A node with two children stays
    // in the tree holding its successor's key and value, and the successor's
    // node is deleted instead: z is then the node returned, and a pointer to
    // the successor's node no longer points into the tree. Every other node
    // keeps its key and value.
    virtual Node* RemoveNode(Node* z) {
        Node* y = (z->left && z->right) ? Leftmost(z->right) : z;
        Node* next = y != z ? z : Next(z);
        Node* x = y->left ? y->left : y->right;
        Replace(y, x);
        if (y != z) {
            z->key = static_cast<K&&>(y->key);
            z->value = static_cast<V&&>(y->value);
        }
        y->left = nullptr;
        y->right = nullptr;
        delete y;
        return next;
    }

    // The node at or below from whose key compares equal, else null.
    Node* FindNode(Node* from, const K& key) const {
        while (from) {
            int32_t order = Order::Compare(key, from->key);
            if (order == 0) {
                return from;
            }
            from = order > 0 ? from->right : from->left;
        }
        return nullptr;
    }

    Node* Find(const K& key) const { return FindNode(_root, key); }
    Node* Root() const { return _root; }
    bool IsEmpty() const { return _root == nullptr; }

    // In-order walk: First, then Next until null.
    Node* First() const { return _root ? Leftmost(_root) : nullptr; }
    static Node* Next(Node* node) {
        if (node->right) {
            return Leftmost(node->right);
        }
        Node* parent = node->parent;
        while (parent && node == parent->right) {
            node = parent;
            parent = parent->parent;
        }
        return parent;
    }

    // Entries, counted by walking the tree.
    uint32_t Count() const {
        uint32_t count = 0;
        for (Node* node = First(); node; node = Next(node)) {
            ++count;
        }
        return count;
    }

  protected:
    static Node* Leftmost(Node* node) {
        while (node->left) {
            node = node->left;
        }
        return node;
    }

    // Puts replacement (may be null) where node hangs in the tree.
    void Replace(Node* node, Node* replacement) {
        if (replacement) {
            replacement->parent = node->parent;
        }
        if (!node->parent) {
            _root = replacement;
        } else if (node == node->parent->left) {
            node->parent->left = replacement;
        } else {
            node->parent->right = replacement;
        }
    }

    Node* _root = nullptr;
};
