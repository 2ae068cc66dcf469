// A routing tree node that owns its children.
#pragma once
#include "transport/DS_List.h"
#include "transport/DS_Queue.h"

namespace DataStructures {

// A node of a routing tree; it owns its children.
template <class Node>
class RouteTree {
public:
    RouteTree() = default;
    explicit RouteTree(const Node& n) : node(n) {}
    ~RouteTree() { FreeDescendants(); }
    RouteTree(const RouteTree&) = delete;
    RouteTree& operator=(const RouteTree&) = delete;

    // Appends a new child holding n and returns it.
    RouteTree* AddChild(const Node& n)
    {
        RouteTree* child = new RouteTree(n);
        children.Insert(child);
        return child;
    }

    // Every node below this one, children in order, generation by generation.
    void CollectLevelOrder(List<RouteTree*>& out)
    {
        Queue<RouteTree*> pending;
        for (unsigned i = 0; i < children.Size(); ++i)
            pending.Push(children[i]);
        while (pending.Size() > 0) {
            RouteTree* next = pending.Pop();
            out.Insert(next);
            for (unsigned i = 0; i < next->children.Size(); ++i)
                pending.Push(next->children[i]);
        }
    }

    void FreeDescendants()
    {
        List<RouteTree*> all;
        CollectLevelOrder(all);
        for (unsigned i = 0; i < all.Size(); ++i) {
            all[i]->children.Clear(); // already collected: no second walk below it
            delete all[i];
        }
        children.Clear();
    }

    Node node{};
    List<RouteTree*> children;
};

} // namespace DataStructures
