// A circular doubly linked list with a cursor.
#pragma once
#include "NetAssert.h"

namespace DataStructures {

// A circular doubly linked list with a cursor (the current node). Insertions leave the cursor
// where it was, except where noted.
template <class T>
class LinkedList {
public:
    LinkedList() = default;
    ~LinkedList() { Clear(); }
    LinkedList(const LinkedList&) = delete;
    LinkedList& operator=(const LinkedList&) = delete;

    unsigned Size() const { return listSize; }
    // The cursor's data; the list must not be empty.
    T& Peek() const
    {
        NET_ASSERT(position != nullptr);
        return position->item;
    }

    void ToFirst() { position = root; }
    void ToLast()
    {
        if (root)
            position = root->previous;
    }
    // Moves on, but not past the last node.
    void Next()
    {
        if (position && position->next != root)
            position = position->next;
    }

    // After the cursor. In a one-node list the new node becomes the second and the cursor
    // stays on the first.
    void Add(const T& item)
    {
        Node* node = new Node{item, nullptr, nullptr};
        if (!root) {
            node->previous = node->next = node;
            root = position = node;
        } else {
            linkAfter(position, node);
            if (listSize == 1)
                position = root;
        }
        ++listSize;
    }

    // Before the cursor. At the first node the new node becomes the first and the cursor
    // moves to it.
    void InsertBefore(const T& item)
    {
        Node* node = new Node{item, nullptr, nullptr};
        if (!root) {
            node->previous = node->next = node;
            root = position = node;
        } else {
            linkAfter(position->previous, node);
            if (position == root) {
                root = node;
                position = node;
            }
        }
        ++listSize;
    }

    // Removes the cursor's node and returns its data; the cursor moves to the next node.
    T PopCurrent()
    {
        NET_ASSERT(position != nullptr);
        Node* node = position;
        T item = node->item;
        if (listSize == 1) {
            root = position = nullptr;
        } else {
            node->previous->next = node->next;
            node->next->previous = node->previous;
            if (node == root)
                root = node->next;
            position = node->next;
        }
        delete node;
        --listSize;
        return item;
    }

    void Clear()
    {
        while (listSize > 0) {
            Node* node = root;
            root = root->next;
            delete node;
            --listSize;
        }
        root = position = nullptr;
    }

private:
    struct Node {
        T item;
        Node* previous;
        Node* next;
    };
    static void linkAfter(Node* at, Node* node)
    {
        node->previous = at;
        node->next = at->next;
        at->next->previous = node;
        at->next = node;
    }

    Node* root = nullptr;
    Node* position = nullptr;
    unsigned listSize = 0;
};

} // namespace DataStructures
