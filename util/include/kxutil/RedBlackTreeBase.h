// Red-black balancing on top of the binary search tree.
#pragma once

#include "kxutil/BinaryTreeBase.h"

// Keeps the search tree balanced by colouring nodes and rotating them, so that no red node has a
// red parent and every path down from a node meets the same number of black nodes. A derived class
// links a new node, paints it red and calls InsertFixup; after unlinking a black node it calls
// DeleteFixup. Both repair upwards from the change, and rotations relink nodes without touching
// keys or their order.
template <class K, class V, class Order = KxKeyOrder<K>>
class RedBlackTreeBase : public BinaryTreeBase<K, V, Order> {
  public:
    using Base = BinaryTreeBase<K, V, Order>;
    using Node = typename Base::Node;

    static constexpr uint32_t kBlack = 0;
    static constexpr uint32_t kRed = 1;

    class RedBlackNode : public Node {
      public:
        RedBlackNode(const K& k, const V& v) : Node(k, v) {}
        uint32_t colour = kBlack;
    };

    // Absent nodes count as black.
    static uint32_t ColourOf(const Node* node) {
        // The cast requires that every node in the tree was made as a RedBlackNode, as
        // KxDictionary's NewNode does.
        return node ? static_cast<const RedBlackNode*>(node)->colour : kBlack;
    }
    static void SetColour(Node* node, uint32_t colour) {
        if (node) {
            static_cast<RedBlackNode*>(node)->colour = colour;
        }
    }

  protected:
    void RotateLeft(Node* x) {
        Node* y = x->right;
        x->right = y->left;
        if (y->left) {
            y->left->parent = x;
        }
        this->Replace(x, y);
        y->left = x;
        x->parent = y;
    }

    void RotateRight(Node* x) {
        Node* y = x->left;
        x->left = y->right;
        if (y->right) {
            y->right->parent = x;
        }
        this->Replace(x, y);
        y->right = x;
        x->parent = y;
    }

    void InsertFixup(Node* node) {
        // The root is black between operations, so a red parent is not the root and grand exists.
        while (node != this->_root && ColourOf(node->parent) == kRed) {
            Node* parent = node->parent;
            Node* grand = parent->parent;
            bool parentIsLeft = parent == grand->left;
            Node* uncle = parentIsLeft ? grand->right : grand->left;
            // Painting both black and grand red keeps the black counts, but grand may now clash
            // with its own parent, so the loop moves up.
            if (ColourOf(uncle) == kRed) {
                SetColour(parent, kBlack);
                SetColour(uncle, kBlack);
                SetColour(grand, kRed);
                node = grand;
                continue;
            }
            // An inner child is first turned into an outer one: inserting 1, 3, 2 rotates 3 right
            // under 2, then the code below makes 2 the black root over red 1 and 3.
            if (parentIsLeft && node == parent->right) {
                RotateLeft(parent);
                node = parent;
                parent = node->parent;
            } else if (!parentIsLeft && node == parent->left) {
                RotateRight(parent);
                node = parent;
                parent = node->parent;
            }
            SetColour(parent, kBlack);
            SetColour(grand, kRed);
            if (parentIsLeft) {
                RotateRight(grand);
            } else {
                RotateLeft(grand);
            }
        }
        SetColour(this->_root, kBlack);
    }

    // x took the place of a removed black node below parent (x may be absent).
    void DeleteFixup(Node* x, Node* parent) {
        // Paths through x are one black node short; a red x ends the loop, since blackening it
        // below makes that up.
        while (x != this->_root && ColourOf(x) == kBlack && parent) {
            bool xIsLeft = x == parent->left;
            Node* w = xIsLeft ? parent->right : parent->left;
            if (!w) {
                break; // cannot happen in a valid tree
            }
            // The rotation gives x a black sibling while parent stays its parent.
            if (ColourOf(w) == kRed) {
                SetColour(w, kBlack);
                SetColour(parent, kRed);
                if (xIsLeft) {
                    RotateLeft(parent);
                    w = parent->right;
                } else {
                    RotateRight(parent);
                    w = parent->left;
                }
            }
            Node* nearChild = xIsLeft ? w->left : w->right;
            Node* farChild = xIsLeft ? w->right : w->left;
            // Reddening w evens out both sides, moving the shortage up to parent.
            if (ColourOf(nearChild) == kBlack && ColourOf(farChild) == kBlack) {
                SetColour(w, kRed);
                x = parent;
                parent = x->parent;
                continue;
            }
            if (ColourOf(farChild) == kBlack) {
                SetColour(nearChild, kBlack);
                SetColour(w, kRed);
                if (xIsLeft) {
                    RotateRight(w);
                    w = parent->right;
                } else {
                    RotateLeft(w);
                    w = parent->left;
                }
                farChild = xIsLeft ? w->right : w->left;
            }
            SetColour(w, ColourOf(parent));
            SetColour(parent, kBlack);
            SetColour(farChild, kBlack);
            if (xIsLeft) {
                RotateLeft(parent);
            } else {
                RotateRight(parent);
            }
            // The shortage is settled, so this ends the loop.
            x = this->_root;
            parent = nullptr;
        }
        SetColour(x, kBlack);
    }
};
