// An undirected weighted graph with cached shortest paths.
#pragma once
#include "transport/DS_List.h"
#include "transport/DS_Map.h"
#include "transport/DS_OrderedList.h"
#include "transport/DS_Queue.h"
#include "transport/NetAssert.h"
#include "transport/graph/MinCostHeap.h"
#include "transport/graph/RouteTree.h"

#include <cstdint>

namespace DataStructures {

// An undirected graph with weighted links. Shortest paths come from a cost matrix built for one
// start node at a time and cached until the links change or another start node is asked about.
template <class Node, class Weight>
class LinkGraph {
public:
    using NeighbourMap = Map<Node, Weight>;

    LinkGraph() = default;
    ~LinkGraph() { RemoveAllNodes(); }
    LinkGraph(const LinkGraph&) = delete;
    LinkGraph& operator=(const LinkGraph&) = delete;

    void InsertNode(const Node& node)
    {
        if (!adjacency.Has(node))
            adjacency.Set(node, new NeighbourMap);
    }

    // A key already present keeps the value it was first stored with; only the weight changes.
    void SetLink(const Node& node1, const Node& node2, Weight weight)
    {
        if (node1 == node2)
            return;
        InsertNode(node1);
        InsertNode(node2);
        adjacency.Get(node1)->Set(node2, weight);
        adjacency.Get(node2)->Set(node1, weight);
        DiscardCachedPaths();
    }

    // The link must exist (check with HasLink). Ends left without links leave the graph.
    void DropLink(const Node& node1, const Node& node2)
    {
        NET_ASSERT(HasLink(node1, node2));
        adjacency.Get(node1)->Pop(node2);
        adjacency.Get(node2)->Pop(node1);
        if (adjacency.Get(node1)->Size() == 0)
            DropNode(node1);
        if (adjacency.Has(node2) && adjacency.Get(node2)->Size() == 0)
            DropNode(node2);
        DiscardCachedPaths();
    }

    // Removes the node and its links; every node left without links goes the same way.
    void DropNode(const Node& node)
    {
        Queue<Node> pending;
        pending.Push(node);
        while (pending.Size() > 0) {
            const Node current = pending.Pop();
            if (!adjacency.Has(current))
                continue; // queued twice
            NeighbourMap* neighbours = adjacency.Pop(current);
            for (unsigned i = 0; i < neighbours->Size(); ++i) {
                const Node& neighbour = neighbours->GetKeyAtIndex(i);
                if (!adjacency.Has(neighbour))
                    continue;
                NeighbourMap* theirs = adjacency.Get(neighbour);
                if (theirs->Has(current))
                    theirs->Pop(current);
                if (theirs->Size() == 0)
                    pending.Push(neighbour);
            }
            delete neighbours;
        }
        DiscardCachedPaths();
    }

    bool HasLink(const Node& node1, const Node& node2)
    {
        if (node1 == node2 || !adjacency.Has(node1))
            return false;
        return adjacency.Get(node1)->Has(node2);
    }

    bool HasNode(const Node& node) { return adjacency.Has(node); }

    void RemoveAllNodes()
    {
        for (unsigned i = 0; i < adjacency.Size(); ++i)
            delete adjacency[i];
        adjacency.Clear();
        DiscardCachedPaths();
    }

    // Read access in node order, for writing the graph out.
    unsigned GetNodeCount() const { return adjacency.Size(); }
    const Node& GetNodeAtIndex(unsigned index) const { return adjacency.GetKeyAtIndex(index); }
    unsigned GetNeighbourCount(unsigned nodeIndex) { return adjacency[nodeIndex]->Size(); }
    const Node& GetNeighbourAtIndex(unsigned nodeIndex, unsigned neighbourIndex)
    {
        return adjacency[nodeIndex]->GetKeyAtIndex(neighbourIndex);
    }
    Weight GetWeightAtIndex(unsigned nodeIndex, unsigned neighbourIndex)
    {
        return (*adjacency[nodeIndex])[neighbourIndex];
    }

    // False when start or end is not in the graph. True with an empty path when end cannot be
    // reached (a cost that reaches noPathWeight counts as unreachable).
    bool FindShortestPath(List<Node>& path, const Node& start, const Node& end, Weight noPathWeight)
    {
        path.Clear();
        if (start == end) {
            path.Insert(start);
            path.Insert(end);
            return true;
        }
        if (!pathsValid || !(pathRoot == start)) {
            DiscardCachedPaths();
            if (!adjacency.Has(start))
                return false;
            ComputeCostMatrix(start, noPathWeight);
        }
        bool endKnown;
        unsigned column = pathNodes.GetIndexFromKey(end, &endKnown);
        if (!endKnown)
            return false;
        const unsigned n = pathNodes.Size();
        if (n < 2)
            return false;
        unsigned row = n - 2;
        if (row == 0) {
            path.Insert(start);
            path.Insert(end);
            return true;
        }
        Weight cost = costMatrix[row * n + column];
        if (cost == noPathWeight)
            return true;
        Queue<Node> pending;
        pending.PushFront(end);
        --row;
        for (;;) {
            if (costMatrix[row * n + column] == cost) {
                if (row == 0)
                    break;
                --row;
                continue;
            }
            // The node settled at this row lowered the cost: it comes before the current one.
            pending.PushFront(predecessors[row]);
            if (row == 0)
                break;
            bool known;
            column = pathNodes.GetIndexFromKey(predecessors[row], &known);
            cost = costMatrix[row * n + column];
        }
        path.Insert(start);
        while (pending.Size() > 0)
            path.Insert(pending.Pop());
        return true;
    }

    // A tree rooted at start that reaches every destination with a path along shortest paths.
    // False when none of them has one.
    bool BuildSpanningTree(RouteTree<Node>& tree, const List<Node>& destinations, const Node& start,
                           Weight noPathWeight)
    {
        LinkGraph outline;
        List<Node> path;
        for (unsigned i = 0; i < destinations.Size(); ++i) {
            if (!FindShortestPath(path, start, destinations[i], noPathWeight) || path.Size() < 2)
                continue;
            for (unsigned j = 0; j + 1 < path.Size(); ++j)
                outline.SetLink(path[j], path[j + 1], noPathWeight);
        }
        tree.FreeDescendants();
        tree.node = start;
        if (!outline.adjacency.Has(start))
            return false;

        struct Pending {
            RouteTree<Node>* tree;
            RouteTree<Node>* parent;
        };
        Queue<Pending> pending;
        NeighbourMap* rootNeighbours = outline.adjacency.Get(start);
        for (unsigned i = 0; i < rootNeighbours->Size(); ++i)
            pending.Push(Pending{tree.AddChild(rootNeighbours->GetKeyAtIndex(i)), &tree});
        while (pending.Size() > 0) {
            const Pending next = pending.Pop();
            NeighbourMap* neighbours = outline.adjacency.Get(next.tree->node);
            for (unsigned i = 0; i < neighbours->Size(); ++i) {
                const Node& neighbour = neighbours->GetKeyAtIndex(i);
                if (neighbour == next.parent->node)
                    continue;
                pending.Push(Pending{next.tree->AddChild(neighbour), next.tree});
            }
        }
        return true;
    }

    void DiscardCachedPaths()
    {
        if (!pathsValid)
            return;
        pathsValid = false;
        delete[] costMatrix;
        costMatrix = nullptr;
        delete[] predecessors;
        predecessors = nullptr;
        pathNodes.Clear();
    }

private:
    static int compareNodes(const Node& a, const Node& b)
    {
        if (a < b)
            return -1;
        return a == b ? 0 : 1;
    }

    // Dijkstra from start, keeping the costs after every step: row r of the matrix holds the
    // costs once start and the first r settled nodes have been expanded.
    void ComputeCostMatrix(const Node& start, Weight noPathWeight)
    {
        const unsigned n = adjacency.Size();
        costMatrix = new Weight[static_cast<std::size_t>(n) * n];
        predecessors = new Node[n];
        for (unsigned i = 0; i < n; ++i)
            pathNodes.InsertAtEnd(adjacency.GetKeyAtIndex(i));
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) * n; ++i)
            costMatrix[i] = noPathWeight;
        bool known;
        const unsigned startColumn = pathNodes.GetIndexFromKey(start, &known);
        for (unsigned row = 0; row < n; ++row)
            costMatrix[row * n + startColumn] = 0;
        pathRoot = start;
        pathsValid = true;

        Node current = start;
        std::uint32_t currentCost = 0;
        Map<Node, Weight> open;
        MinCostHeap<Weight, Node> heap;
        for (unsigned row = 0; row + 1 < n;) {
            NeighbourMap* neighbours = adjacency.Get(current);
            for (unsigned i = 0; i < neighbours->Size(); ++i) {
                const Node& neighbour = neighbours->GetKeyAtIndex(i);
                const std::uint32_t reached = currentCost + static_cast<std::uint32_t>((*neighbours)[i]);
                const unsigned column = pathNodes.GetIndexFromKey(neighbour, &known);
                if (reached >= static_cast<std::uint32_t>(costMatrix[row * n + column]))
                    continue;
                for (unsigned r = row; r < n; ++r)
                    costMatrix[r * n + column] = static_cast<Weight>(reached);
                open.Set(neighbour, static_cast<Weight>(reached));
            }
            heap.Clear();
            for (unsigned i = 0; i < open.Size(); ++i)
                heap.Insert(open[i], open.GetKeyAtIndex(i));
            if (heap.Size() == 0)
                break; // the rest cannot be reached
            currentCost = heap.MinWeight();
            current = heap.ExtractMin();
            predecessors[row] = current;
            open.Pop(current);
            ++row;
        }
    }

    Map<Node, NeighbourMap*> adjacency;
    bool pathsValid = false;
    Node pathRoot{};
    OrderedList<Node, Node, &LinkGraph::compareNodes> pathNodes;
    Weight* costMatrix = nullptr;
    Node* predecessors = nullptr;
};

} // namespace DataStructures
