/*
 * Checks the graph's path queries and spanning trees, the heap and the route tree. The random
 * tests feed the same input to the container under test and to a plain model built on the standard
 * library, then compare the two. Their generators have fixed seeds, so a failing round comes back
 * with the same numbers. Small written-out cases add what the random graphs leave open, such as
 * which of several equally cheap paths is returned.
 */
#include "transport/graph/LinkGraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <vector>

using DataStructures::LinkGraph;
using DataStructures::List;
using DataStructures::MinCostHeap;
using DataStructures::RouteTree;

namespace {

// Handed to each query as the cost that stands for unreachable. It is the largest 16-bit value, so
// a usable path has to cost less than 65535.
constexpr std::uint16_t kNoPath = 65535;
using Graph = LinkGraph<int, std::uint16_t>;

std::vector<int> toVector(const List<int>& list)
{
    std::vector<int> out;
    for (unsigned i = 0; i < list.Size(); ++i)
        out.push_back(list[i]);
    return out;
}

struct Edge {
    int a, b;
    std::uint16_t w;
};

// Plain Dijkstra over an edge list, as the reference.
std::vector<std::uint32_t> referenceCosts(int nodes, const std::vector<Edge>& edges, int start)
{
    std::vector<std::vector<std::pair<int, std::uint32_t>>> adjacent(static_cast<std::size_t>(nodes));
    for (const Edge& e : edges) {
        // Links have no direction, so each one is entered at both of its ends.
        adjacent[static_cast<std::size_t>(e.a)].push_back({e.b, e.w});
        adjacent[static_cast<std::size_t>(e.b)].push_back({e.a, e.w});
    }
    std::vector<std::uint32_t> cost(static_cast<std::size_t>(nodes), std::numeric_limits<std::uint32_t>::max());
    using Item = std::pair<std::uint32_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> open;
    cost[static_cast<std::size_t>(start)] = 0;
    open.push({0, start});
    while (!open.empty()) {
        auto [c, n] = open.top();
        open.pop();
        // The queue cannot lower the cost of an entry, so a node is pushed again whenever a
        // cheaper way turns up. An entry whose cost no longer matches the table is such a
        // leftover.
        if (c != cost[static_cast<std::size_t>(n)])
            continue;
        for (auto [m, w] : adjacent[static_cast<std::size_t>(n)]) {
            if (c + w < cost[static_cast<std::size_t>(m)]) {
                cost[static_cast<std::size_t>(m)] = c + w;
                open.push({c + w, m});
            }
        }
    }
    return cost;
}

std::uint16_t weightOf(const std::vector<Edge>& edges, int a, int b)
{
    for (const Edge& e : edges)
        if ((e.a == a && e.b == b) || (e.a == b && e.b == a))
            return e.w;
    ADD_FAILURE() << "no link " << a << "-" << b;
    // ADD_FAILURE records the failure without leaving the function, so a value is still needed
    // here.
    return 0;
}

// Walks the tree from the top, noting one parent-child pair per child. The nodes go into a
// multiset so that one hanging in two places is counted twice and not hidden.
void collect(RouteTree<int>& tree, std::vector<std::pair<int, int>>& links, std::multiset<int>& nodes)
{
    nodes.insert(tree.node);
    for (unsigned i = 0; i < tree.children.Size(); ++i) {
        links.push_back({tree.node, tree.children[i]->node});
        collect(*tree.children[i], links, nodes);
    }
}

} // namespace

TEST(LinkGraph, ShortestPathsAgreeWithAReferenceSearchOnRandomGraphs)
{
    std::mt19937 random(1234);
    for (int round = 0; round < 60; ++round) {
        const int nodes = 2 + static_cast<int>(random() % 24);
        // Unique links between distinct nodes; some graphs split into several components.
        std::vector<Edge> edges;
        std::set<std::pair<int, int>> seen;
        const int linkCount = static_cast<int>(random() % static_cast<unsigned>(nodes * 2));
        // Weights run from 0 to one below this limit. With at most 25 nodes, a path has at most 24
        // links and costs at most 24 * 999 = 23976, so no real path comes near kNoPath.
        const std::uint16_t maxWeight = round % 3 == 0 ? 4 : 1000; // small weights make many ties
        for (int i = 0; i < linkCount; ++i) {
            int a = static_cast<int>(random() % static_cast<unsigned>(nodes));
            int b = static_cast<int>(random() % static_cast<unsigned>(nodes));
            // A repeated pair would make the two sides differ: SetLink replaces the earlier
            // weight, while the reference would keep both links and use the cheaper. Ordering the
            // ends makes 3-7 and 7-3 the same pair.
            if (a == b || seen.count({std::min(a, b), std::max(a, b)}))
                continue;
            seen.insert({std::min(a, b), std::max(a, b)});
            edges.push_back({a, b, static_cast<std::uint16_t>(random() % maxWeight)});
        }
        Graph graph;
        for (const Edge& e : edges)
            graph.SetLink(e.a, e.b, e.w);
        for (int start = 0; start < nodes; ++start) {
            // The graph learns of nodes only through links, so a number that no link drew is not
            // in it.
            if (!graph.HasNode(start))
                continue;
            const std::vector<std::uint32_t> expected = referenceCosts(nodes, edges, start);
            std::vector<int> destinations;
            for (int end = 0; end < nodes; ++end) {
                List<int> path;
                if (!graph.HasNode(end)) {
                    EXPECT_FALSE(graph.FindShortestPath(path, start, end, kNoPath));
                    continue;
                }
                // The result only tells whether both nodes are in the graph. A known node that
                // cannot be reached still gives true, with an empty path.
                ASSERT_TRUE(graph.FindShortestPath(path, start, end, kNoPath));
                const std::vector<int> hops = toVector(path);
                if (expected[static_cast<std::size_t>(end)] == std::numeric_limits<std::uint32_t>::max()) {
                    EXPECT_TRUE(hops.empty()) << "round " << round << " " << start << "->" << end;
                    continue;
                }
                destinations.push_back(end);
                ASSERT_GE(hops.size(), 2u);
                EXPECT_EQ(hops.front(), start);
                EXPECT_EQ(hops.back(), end);
                // A path from a node to itself is that node twice, which is why two hops are
                // expected above even here. There is no link from a node to itself, so the checks
                // below would fail on it.
                if (start == end)
                    continue;
                std::uint32_t cost = 0;
                for (std::size_t i = 0; i + 1 < hops.size(); ++i) {
                    ASSERT_TRUE(graph.HasLink(hops[i], hops[i + 1]));
                    cost += weightOf(edges, hops[i], hops[i + 1]);
                }
                // Only the cost is compared, because with ties several different paths are equally
                // right.
                EXPECT_EQ(cost, expected[static_cast<std::size_t>(end)])
                    << "round " << round << " " << start << "->" << end;
            }

            // The spanning tree: every reachable destination once, along links of the graph.
            List<int> wanted;
            for (int d : destinations)
                wanted.Insert(d);
            RouteTree<int> tree;
            const bool built = graph.BuildSpanningTree(tree, wanted, start, kNoPath);
            std::vector<std::pair<int, int>> links;
            std::multiset<int> inTree;
            collect(tree, links, inTree);
            // The start is among the destinations, at cost 0, but it gives no reason to build a
            // tree; any other destination does.
            const bool anyOther =
                std::any_of(destinations.begin(), destinations.end(), [&](int d) { return d != start; });
            EXPECT_EQ(built, anyOther);
            if (!built)
                continue;
            EXPECT_EQ(tree.node, start);
            EXPECT_EQ(links.size() + 1, inTree.size()); // a tree: one link fewer than nodes
            for (int n : inTree)
                EXPECT_EQ(inTree.count(n), 1u) << "node " << n << " twice";
            for (auto [a, b] : links)
                EXPECT_TRUE(graph.HasLink(a, b));
            for (int d : destinations)
                EXPECT_EQ(inTree.count(d), 1u);
        }
    }
}

TEST(LinkGraph, TiesKeepTheFirstCostFound)
{
    // Nodes 1..4 stand for A..D.
    struct Case {
        std::string name;
        std::vector<Edge> edges;
        int start, end;
        std::vector<int> path;
    };
    // An equally cheap path found later must not replace the earlier one. In the second case the
    // direct link gives node 3 the cost 20, and 10 + 10 through node 2 is not lower, so the direct
    // link stays. In the no-path case, 40000 + 30000 = 70000 lies beyond 65535, so the path is
    // empty.
    const std::vector<Case> cases = {
        {"through B is cheaper", {{1, 2, 10}, {2, 3, 10}, {1, 3, 30}}, 1, 3, {1, 2, 3}},
        {"equal cost keeps the direct link", {{1, 2, 10}, {2, 3, 10}, {1, 3, 20}}, 1, 3, {1, 3}},
        {"equal cost two ways keeps the first settled", {{1, 2, 5}, {1, 3, 5}, {2, 4, 5}, {3, 4, 5}}, 1, 4, {1, 2, 4}},
        {"zero weights", {{1, 2, 0}, {2, 3, 0}, {1, 3, 0}}, 1, 3, {1, 3}},
        {"two nodes", {{1, 2, 7}}, 2, 1, {2, 1}},
        {"start equals end", {{1, 2, 7}, {2, 3, 1}}, 3, 3, {3, 3}},
        {"cost reaching the no-path weight is unreachable", {{1, 2, 40000}, {2, 3, 30000}}, 1, 3, {}},
        {"other component", {{1, 2, 1}, {3, 4, 1}}, 1, 4, {}},
    };
    for (const Case& c : cases) {
        Graph graph;
        for (const Edge& e : c.edges)
            graph.SetLink(e.a, e.b, e.w);
        List<int> path;
        EXPECT_TRUE(graph.FindShortestPath(path, c.start, c.end, kNoPath)) << c.name;
        EXPECT_EQ(toVector(path), c.path) << c.name;
    }
}

TEST(LinkGraph, QueriesNamingNodesOutsideTheGraphFail)
{
    Graph graph;
    graph.SetLink(1, 2, 3);
    List<int> path;
    EXPECT_FALSE(graph.FindShortestPath(path, 9, 1, kNoPath));
    EXPECT_FALSE(graph.FindShortestPath(path, 1, 9, kNoPath));
    RouteTree<int> tree;
    List<int> destinations;
    destinations.Insert(9);
    // The only destination is unknown to the graph, so there is nothing to build and the tree must
    // stay without children.
    EXPECT_FALSE(graph.BuildSpanningTree(tree, destinations, 1, kNoPath));
    EXPECT_EQ(tree.children.Size(), 0u);
}

TEST(LinkGraph, ChangesDiscardTheCachedPaths)
{
    Graph graph;
    graph.SetLink(1, 2, 10);
    graph.SetLink(2, 3, 10);
    List<int> path;
    // This query has to come before the new links: it gives the graph a result to store, which the
    // later changes must then discard.
    ASSERT_TRUE(graph.FindShortestPath(path, 1, 3, kNoPath));
    EXPECT_EQ(toVector(path), (std::vector<int>{1, 2, 3}));
    // The way through node 4 costs 1 + 1 = 2 against 20 through node 2, so a path left over from
    // the first query would show.
    graph.SetLink(1, 4, 1);
    graph.SetLink(4, 3, 1);
    ASSERT_TRUE(graph.FindShortestPath(path, 1, 3, kNoPath));
    EXPECT_EQ(toVector(path), (std::vector<int>{1, 4, 3}));
    graph.DropLink(4, 3);
    EXPECT_FALSE(graph.HasLink(4, 3));
    ASSERT_TRUE(graph.FindShortestPath(path, 1, 3, kNoPath));
    EXPECT_EQ(toVector(path), (std::vector<int>{1, 2, 3}));
}

TEST(LinkGraph, NodesLeftWithoutLinksLeaveTheGraph)
{
    Graph graph;
    graph.SetLink(1, 2, 1);
    graph.SetLink(2, 3, 1);
    graph.SetLink(5, 5, 1); // a link to itself is no link
    EXPECT_FALSE(graph.HasNode(5));
    // Node 3 loses its last link and goes, while node 2 is still held by its link to node 1.
    graph.DropLink(2, 3);
    EXPECT_FALSE(graph.HasNode(3));
    EXPECT_TRUE(graph.HasNode(2));
    graph.DropLink(1, 2);
    EXPECT_EQ(graph.GetNodeCount(), 0u);

    // Dropping the hub of a star takes every leaf with it.
    for (int leaf = 11; leaf < 15; ++leaf)
        graph.SetLink(10, leaf, 1);
    // This link keeps 11 and 12 in the graph when the hub goes, while 13 and 14 lose their only
    // link. Together with 20 and 21 that makes the four nodes counted at the end.
    graph.SetLink(11, 12, 1);
    graph.SetLink(20, 21, 1);
    graph.DropNode(10);
    EXPECT_FALSE(graph.HasNode(13));
    EXPECT_FALSE(graph.HasNode(14));
    EXPECT_TRUE(graph.HasLink(11, 12));
    EXPECT_TRUE(graph.HasLink(20, 21));
    EXPECT_EQ(graph.GetNodeCount(), 4u);
}

TEST(LinkGraph, SetLinkOverwritesTheWeightInBothEnds)
{
    Graph graph;
    graph.SetLink(1, 2, 5);
    graph.SetLink(2, 1, 9);
    // Naming the ends the other way round must find the same link, so each node still has one
    // neighbour, and both sides carry the second weight.
    for (unsigned i = 0; i < graph.GetNodeCount(); ++i) {
        ASSERT_EQ(graph.GetNeighbourCount(i), 1u);
        EXPECT_EQ(graph.GetWeightAtIndex(i, 0), 9);
    }
}

TEST(MinCostHeap, ExtractsInTheOrderOfAStandardPriorityQueue)
{
    std::mt19937 random(99);
    for (int round = 0; round < 50; ++round) {
        MinCostHeap<std::uint16_t, int> heap;
        std::priority_queue<std::uint16_t, std::vector<std::uint16_t>, std::greater<>> reference;
        const int count = 1 + static_cast<int>(random() % 200);
        for (int i = 0; i < count; ++i) {
            // Odd rounds draw from 0 to 7 to force many equal weights, even rounds from a wide
            // range. Only weights are compared, since the reference does not hold the values.
            const auto weight = static_cast<std::uint16_t>(random() % (round % 2 ? 8 : 60000));
            heap.Insert(weight, i);
            reference.push(weight);
            // An element has just been inserted on both sides, so neither is empty here.
            if (random() % 4 == 0) { // interleave extractions
                EXPECT_EQ(heap.MinWeight(), reference.top());
                heap.ExtractMin();
                reference.pop();
            }
        }
        while (!reference.empty()) {
            // A size mismatch ends the test at once, before the minimum of a heap that ran empty
            // too early is read.
            ASSERT_EQ(heap.Size(), reference.size());
            EXPECT_EQ(heap.MinWeight(), reference.top());
            heap.ExtractMin();
            reference.pop();
        }
        EXPECT_EQ(heap.Size(), 0u);
    }
}

TEST(MinCostHeap, EqualWeightsLeaveTheFirstInsertedOnTop)
{
    MinCostHeap<std::uint16_t, int> heap;
    heap.Insert(5, 1);
    heap.Insert(5, 2);
    heap.Insert(5, 3);
    // Only the first value out is fixed here; the order of the other two is not checked.
    EXPECT_EQ(heap.ExtractMin(), 1);
}

TEST(RouteTree, FreesDescendantsInLevelOrder)
{
    RouteTree<int> root(0);
    RouteTree<int>* a = root.AddChild(1);
    root.AddChild(2);
    // AddChild returns the new child, so 5 ends up below 3. It is added before 4 but lies one
    // level deeper, and so must be listed after it. The root itself is not in the list.
    a->AddChild(3)->AddChild(5);
    a->AddChild(4);
    List<RouteTree<int>*> order;
    root.CollectLevelOrder(order);
    std::vector<int> nodes;
    // The list holds pointers into the tree, so the nodes are read before the descendants are
    // freed.
    for (unsigned i = 0; i < order.Size(); ++i)
        nodes.push_back(order[i]->node);
    EXPECT_EQ(nodes, (std::vector<int>{1, 2, 3, 4, 5}));
    root.FreeDescendants();
    EXPECT_EQ(root.children.Size(), 0u);
}
