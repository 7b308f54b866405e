// An ordered map on a red-black tree; keys and values are copies owned by the nodes.
#pragma once

#include "kxutil/KxException.h"
#include "kxutil/RedBlackTreeBase.h"

template <class K, class V, class Order = KxKeyOrder<K>>
class KxDictionary : public RedBlackTreeBase<K, V, Order> {
  public:
    using Tree = RedBlackTreeBase<K, V, Order>;
    using Node = typename Tree::Node;
    using RedBlackNode = typename Tree::RedBlackNode;

    KxDictionary() = default;

    Node* NewNode(const K& key, const V& value) override {
        return new (std::nothrow) RedBlackNode(key, value);
    }

    void InsertNode(Node* node) override {
        Tree::InsertNode(node);
        Tree::SetColour(node, Tree::kRed);
        this->InsertFixup(node);
    }

    // As the base: returns the node to go on walking from; see there for what
    // removal does to other nodes. Rebalancing moves nodes, never their keys.
    Node* RemoveNode(Node* z) override {
        Node* y = (z->left && z->right) ? Tree::Leftmost(z->right) : z;
        Node* next = y != z ? z : Tree::Next(z);
        Node* x = y->left ? y->left : y->right;
        Node* xParent = y->parent;
        this->Replace(y, x);
        if (y != z) {
            z->key = static_cast<K&&>(y->key);
            z->value = static_cast<V&&>(y->value);
        }
        if (Tree::ColourOf(y) == Tree::kBlack) {
            this->DeleteFixup(x, xParent);
        }
        y->left = nullptr;
        y->right = nullptr;
        delete y;
        return next;
    }

    // Find-or-insert: a missing key is inserted with a copy of defaultValue.
    V& FindOrInsert(const K& key, const V& defaultValue) {
        if (Node* found = this->FindNode(this->_root, key)) {
            return found->value;
        }
        Node* node = NewNode(key, defaultValue);
        if (!node) {
            throw KX_EXCEPTION_ALLOCATION;
        }
        InsertNode(node);
        return node->value;
    }

    V& operator[](const K& key) { return FindOrInsert(key, V{}); }

    // Removes the entry of key; false when there is none.
    bool Remove(const K& key) {
        Node* node = this->Find(key);
        if (!node) {
            return false;
        }
        RemoveNode(node);
        return true;
    }
};
