// A binary min-heap of weighted nodes, for the shortest path search.
#pragma once
#include "transport/DS_List.h"
#include "transport/NetAssert.h"

namespace DataStructures {

// A binary min-heap of (weight, node) entries: the children of entry i are 2i+1 and 2i+2. Equal
// weights never swap, so among ties the order of insertion and extraction decides.
template <class Weight, class Node>
class MinCostHeap {
public:
    void Insert(Weight weight, const Node& node)
    {
        heap.Insert(Entry{weight, node});
        unsigned index = heap.Size() - 1;
        while (index > 0) {
            const unsigned parent = (index - 1) / 2;
            if (!(heap[index].weight < heap[parent].weight))
                break;
            swapEntries(index, parent);
            index = parent;
        }
    }

    // The heap must not be empty.
    Weight MinWeight() const
    {
        NET_ASSERT(heap.Size() > 0);
        return heap[0].weight;
    }

    // The heap must not be empty.
    Node ExtractMin()
    {
        NET_ASSERT(heap.Size() > 0);
        Node top = heap[0].node;
        const unsigned last = heap.Size() - 1;
        heap[0] = heap[last];
        heap.RemoveAtIndex(last);
        siftDown();
        return top;
    }

    unsigned Size() const { return heap.Size(); }
    void Clear() { heap.Clear(true); }

private:
    struct Entry {
        Weight weight;
        Node node;
    };

    void siftDown()
    {
        const unsigned size = heap.Size();
        unsigned index = 0;
        for (;;) {
            const unsigned left = 2 * index + 1;
            const unsigned right = left + 1;
            if (left >= size)
                return;
            if (right >= size) {
                if (heap[left].weight < heap[index].weight)
                    swapEntries(left, index);
                return;
            }
            const bool leftSmaller = heap[left].weight < heap[index].weight;
            const bool rightSmaller = heap[right].weight < heap[index].weight;
            if (!leftSmaller && !rightSmaller)
                return;
            const unsigned child = heap[left].weight < heap[right].weight ? left : right;
            swapEntries(child, index);
            index = child;
        }
    }

    void swapEntries(unsigned a, unsigned b)
    {
        Entry held = heap[a];
        heap[a] = heap[b];
        heap[b] = held;
    }

    List<Entry> heap;
};

} // namespace DataStructures
