// An unbalanced binary search tree of unique keys.
#pragma once
#include <cstdint>

namespace DataStructures {

// An unbalanced binary search tree of unique keys, compared with < and ==. Nodes keep no parent
// pointer and no height: parents are found by searching from the root, heights by walking.
template <class T>
class BinarySearchTree {
public:
    struct node {
        T* item;
        node* left;
        node* right;
    };

    enum Direction { NOT_FOUND = 0, LEFT = 1, RIGHT = 2, ROOT = 3 };

    BinarySearchTree() = default;
    virtual ~BinarySearchTree() { RemoveAll(); }
    BinarySearchTree(const BinarySearchTree&) = delete;
    BinarySearchTree& operator=(const BinarySearchTree&) = delete;

    T* Find(const T& key)
    {
        node* parent = nullptr;
        node* found = FindNode(key, &parent);
        return found ? found->item : nullptr;
    }
    unsigned Size() const { return count; }
    bool IsEmpty() const { return count == 0; }
    node* Root() const { return root; }

    static unsigned Height(const node* n)
    {
        if (!n)
            return 0;
        const unsigned l = Height(n->left);
        const unsigned r = Height(n->right);
        return 1 + (l > r ? l : r);
    }

    void RemoveAll()
    {
        // Leaf by leaf from the bottom, so no recursion depth grows with the tree.
        node* current = root;
        while (current) {
            if (current->left) {
                current = current->left;
                continue;
            }
            if (current->right) {
                current = current->right;
                continue;
            }
            node* parent = nullptr;
            if (current != root) {
                FindNode(*current->item, &parent);
                if (parent->left == current)
                    parent->left = nullptr;
                else
                    parent->right = nullptr;
            } else {
                root = nullptr;
            }
            delete current->item;
            delete current;
            --count;
            current = parent;
        }
        count = 0;
    }

protected:
    // The node holding key (null when absent); parent gets its parent (null for the root, or
    // the last node visited when absent). lastDirection tells where the key lies.
    node* FindNode(const T& key, node** parent)
    {
        *parent = nullptr;
        if (!root) {
            lastDirection = NOT_FOUND;
            return nullptr;
        }
        if (key == *root->item) {
            lastDirection = ROOT;
            return root;
        }
        node* current = root;
        for (;;) {
            node* next = key < *current->item ? current->left : current->right;
            lastDirection = key < *current->item ? LEFT : RIGHT;
            if (!next) {
                *parent = current;
                lastDirection = NOT_FOUND;
                return nullptr;
            }
            *parent = current;
            if (key == *next->item)
                return next;
            current = next;
        }
    }

    node* ParentOf(node* n)
    {
        node* parent = nullptr;
        FindNode(*n->item, &parent);
        return parent;
    }

    // The new leaf, or null when the key was already present.
    node* InsertNode(const T& key)
    {
        if (!root) {
            root = new node{new T(key), nullptr, nullptr};
            count = 1;
            return root;
        }
        node* current = root;
        for (;;) {
            if (key == *current->item)
                return nullptr;
            node*& child = key < *current->item ? current->left : current->right;
            if (!child) {
                child = new node{new T(key), nullptr, nullptr};
                ++count;
                return child;
            }
            current = child;
        }
    }

    // Unlinks key's node; returns whether it was found and, through parentOfRemoved, the parent
    // of the node that was physically taken out (null when that was the root).
    bool RemoveNode(const T& key, node** parentOfRemoved)
    {
        node* parent = nullptr;
        node* target = FindNode(key, &parent);
        *parentOfRemoved = nullptr;
        if (!target)
            return false;
        if (target->left && target->right) {
            // Two children: take the in-order successor's entry, then unlink the successor.
            node* successorParent = target;
            node* successor = target->right;
            while (successor->left) {
                successorParent = successor;
                successor = successor->left;
            }
            T* item = target->item;
            target->item = successor->item;
            successor->item = item;
            if (successorParent == target)
                successorParent->right = successor->right;
            else
                successorParent->left = successor->right;
            *parentOfRemoved = successorParent;
            delete successor->item;
            delete successor;
        } else {
            node* child = target->left ? target->left : target->right;
            Relink(parent, target, child);
            *parentOfRemoved = parent;
            delete target->item;
            delete target;
        }
        --count;
        return true;
    }

    // Points the link that led from parent (or the root pointer) to old at replacement.
    void Relink(node* parent, node* old, node* replacement)
    {
        if (!parent)
            root = replacement;
        else if (parent->left == old)
            parent->left = replacement;
        else
            parent->right = replacement;
    }

    node* root = nullptr;
    int lastDirection = NOT_FOUND;
    std::uint32_t count = 0;
};

// The same tree kept height-balanced: after each change the heights of every node's two
// subtrees differ by at most one.
template <class T>
class AVLBalancedBinarySearchTree : public BinarySearchTree<T> {
    using Base = BinarySearchTree<T>;
    using node = typename Base::node;

public:
    ~AVLBalancedBinarySearchTree() override = default;

    void Insert(const T& key)
    {
        if (node* leaf = Base::InsertNode(key))
            Rebalance(leaf, true);
    }

    void Remove(const T& key)
    {
        node* parent = nullptr;
        if (Base::RemoveNode(key, &parent) && parent)
            Rebalance(parent, false);
    }

    // Every node's subtrees differ in height by at most one.
    bool IsBalanced() const { return Check(Base::root) >= 0; }

private:
    static int Check(const node* n)
    {
        if (!n)
            return 0;
        const int l = Check(n->left);
        const int r = Check(n->right);
        if (l < 0 || r < 0 || l - r > 1 || r - l > 1)
            return -1;
        return 1 + (l > r ? l : r);
    }

    // Raises child over its parent; returns child.
    node* RaiseRight(node* parent)
    {
        node* grandparent = Base::ParentOf(parent);
        node* child = parent->right;
        parent->right = child->left;
        child->left = parent;
        Base::Relink(grandparent, parent, child);
        return child;
    }
    node* RaiseLeft(node* parent)
    {
        node* grandparent = Base::ParentOf(parent);
        node* child = parent->left;
        parent->left = child->right;
        child->right = parent;
        Base::Relink(grandparent, parent, child);
        return child;
    }

    void Rebalance(node* n, bool stopAfterFirst)
    {
        for (;;) {
            const unsigned l = Base::Height(n->left);
            const unsigned r = Base::Height(n->right);
            if (r == l + 2) {
                // Equal heights below (only after a removal) need the single rotation: the
                // double one would leave the lowered child unbalanced.
                if (Base::Height(n->right->right) >= Base::Height(n->right->left)) {
                    RaiseRight(n);
                } else {
                    RaiseLeft(n->right);
                    RaiseRight(n);
                }
                if (stopAfterFirst)
                    return;
            } else if (l == r + 2) {
                if (Base::Height(n->left->left) >= Base::Height(n->left->right)) {
                    RaiseLeft(n);
                } else {
                    RaiseRight(n->left);
                    RaiseLeft(n);
                }
                if (stopAfterFirst)
                    return;
            }
            if (n == Base::root)
                return;
            n = Base::ParentOf(n);
        }
    }
};

} // namespace DataStructures
