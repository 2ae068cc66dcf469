// Graph messages from four connected systems into the connection graph, then shortest paths and
// spanning trees over whatever graph they built.
#include "../../FuzzSeeds.h"
#include "GraphFuzzInput.h"
#include "transport/MessageIdentifiers.h"
#include "transport/graph/ConnectionGraph.h"

using Node = Net::ConnectionGraph::PlayerIdAndGroupId;

namespace {

// Builds a reply or update whose links form a chain: link i runs from system 10 + i to 11 + i, so
// three links join systems 10 to 13 with closing values 5, 6 and 7. Only the reply carries an
// encoded text, here empty, before the link count.
std::vector<unsigned char> graphMessage(std::uint8_t id, int links)
{
    Net::BitStream out;
    out.Write(id);
    if (id == ID_CONNECTION_GRAPH_REPLY)
        Net::StringCompressor::Instance()->EncodeString("", 256, &out, 0);
    out.WritePacked(static_cast<std::uint32_t>(links));
    for (int i = 0; i < links; ++i) {
        out.Write(fakeSystem(static_cast<std::uint8_t>(10 + i)));
        out.Write(static_cast<std::uint8_t>(0));
        out.AlignWriteOffset();
        out.Write(static_cast<std::uint16_t>(1));
        out.Write(fakeSystem(static_cast<std::uint8_t>(11 + i)));
        out.Write(static_cast<std::uint8_t>(0));
        out.Write(static_cast<std::uint16_t>(5 + i));
    }
    // The tail is a count and that many systems. Here it names system 2, which is also
    // fuzzSender(0).
    out.Write(static_cast<std::uint16_t>(1));
    out.Write(fakeSystem(2));
    return streamBytes(out);
}

// A new connection has an extra byte behind each end and a 16-bit value after the second, while a
// lost one has just the two ends. Both finish with an empty system list.
std::vector<unsigned char> linkMessage(std::uint8_t id, std::uint8_t a, std::uint8_t b)
{
    Net::BitStream out;
    out.Write(id);
    out.Write(fakeSystem(a));
    if (id == ID_CONNECTION_GRAPH_NEW_CONNECTION)
        out.Write(static_cast<std::uint8_t>(0));
    out.Write(fakeSystem(b));
    if (id == ID_CONNECTION_GRAPH_NEW_CONNECTION) {
        out.Write(static_cast<std::uint8_t>(0));
        out.Write(static_cast<std::uint16_t>(9));
    }
    out.Write(static_cast<std::uint16_t>(0));
    return streamBytes(out);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Must come before the seeds, since graphMessage uses the compressor's instance while no fake
    // peer is there to hold a reference.
    holdStringCompressor();
    // Selectors 0 and 1 name the two senders that the target makes graph peers. Their high bits
    // are zero, so no seed record is taken for a link closing.
    writeSeedsToCorpus(argc, argv, [] {
        FuzzSeeds seeds(3);
        appendRecord(seeds[0], 0, graphMessage(ID_CONNECTION_GRAPH_REPLY, 3));
        appendRecord(seeds[1], 1, graphMessage(ID_CONNECTION_GRAPH_UPDATE, 6));
        appendRecord(seeds[1], 1, linkMessage(ID_CONNECTION_GRAPH_NEW_CONNECTION, 30, 31));
        appendRecord(seeds[2], 0, linkMessage(ID_CONNECTION_GRAPH_NEW_CONNECTION, 30, 31));
        appendRecord(seeds[2], 0, linkMessage(ID_CONNECTION_GRAPH_CONNECTION_LOST, 30, 31));
        appendRecord(seeds[2], 1, {ID_DISCONNECTION_NOTIFICATION});
        return seeds;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FakePeer peer;
    Net::ConnectionGraph graph;
    // Bounds the graph the input can build, and so the cost of the searches at the end.
    graph.SetMaxNodes(64);
    graph.SubscribeGroup(1);
    for (std::uint8_t n = 0; n < 4; ++n)
        peer.Link(fuzzSender(n), fakeSystem(1), 10 + n);
    // Two of the four are graph peers from the start, so updates and notices are taken.
    for (std::uint8_t n = 0; n < 2; ++n) {
        // Senders 2 and 3 send no such request, so their messages also test what happens before a
        // system has joined.
        Packet* request = FakePeer::MakePacket({ID_CONNECTION_GRAPH_REQUEST, 0}, fuzzSender(n));
        graph.OnReceive(&peer, request);
        ::DeallocatePacket(request);
    }
    for (const FuzzRecord& record : splitRecords(data, size)) {
        // Selectors 4 to 7 close the sender's link instead of delivering the bytes: 6 gives extra
        // 1 and sender 2, which is system 4. Update runs only on this branch.
        if (record.extra == 1) {
            graph.OnLinkClosed(&peer, record.sender);
            graph.Update(&peer);
            continue;
        }
        Packet* packet = FakePeer::MakePacket(record.bytes, record.sender);
        graph.OnReceive(&peer, packet);
        ::DeallocatePacket(packet);
    }

    Net::ConnectionGraph::Graph& links = *graph.GetGraph();
    DataStructures::List<Node> destinations;
    for (unsigned i = 0; i < links.GetNodeCount(); ++i)
        destinations.Insert(links.GetNodeAtIndex(i));
    // Each start is searched against every node, itself included, so starts are limited to four:
    // 64 nodes make 256 path searches and 4 trees. The results are not compared with anything; the
    // searches only have to finish cleanly.
    for (unsigned i = 0; i < links.GetNodeCount() && i < 4; ++i) {
        const Node start = links.GetNodeAtIndex(i);
        DataStructures::List<Node> path;
        for (unsigned j = 0; j < destinations.Size(); ++j)
            links.FindShortestPath(path, start, destinations[j], 65535);
        DataStructures::RouteTree<Node> tree;
        links.BuildSpanningTree(tree, destinations, start, 65535);
    }
    return 0;
}
