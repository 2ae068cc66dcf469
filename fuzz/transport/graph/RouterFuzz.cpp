// Route messages from four connected systems into a router on a small graph, and the same bytes
// as payloads it is asked to route.
#include "../../FuzzSeeds.h"
#include "GraphFuzzInput.h"
#include "transport/MessageIdentifiers.h"
#include "transport/graph/Router.h"

#include <cstdlib>

using Node = Net::ConnectionGraph::PlayerIdAndGroupId;

namespace {

// Self (1) linked to 2 and 3; 3 linked to 4 and 5.
struct RoutingSystem {
    RoutingSystem()
    {
        graph.SetLink(Node{fakeSystem(1), 0}, Node{fakeSystem(2), 0}, 10);
        graph.SetLink(Node{fakeSystem(1), 0}, Node{fakeSystem(3), 0}, 10);
        graph.SetLink(Node{fakeSystem(3), 0}, Node{fakeSystem(4), 0}, 10);
        graph.SetLink(Node{fakeSystem(3), 0}, Node{fakeSystem(5), 0}, 10);
        peer.Link(fakeSystem(2), fakeSystem(1));
        peer.Link(fakeSystem(3), fakeSystem(1));
        peer.slots.push_back(fakeSystem(2));
        router.OnAdded(&peer);
        router.SetLinkGraph(&graph);
    }
    FakePeer peer;
    Net::ConnectionGraph::Graph graph;
    Net::Router router;
};

bool isRouteMessage(const std::vector<unsigned char>& bytes)
{
    return !bytes.empty() && (bytes[0] == ID_ROUTE_AND_MULTICAST ||
                              (bytes.size() > 5 && bytes[0] == ID_TIMESTAMP && bytes[5] == ID_ROUTE_AND_MULTICAST));
}

// The notices only the peer makes about its own links never come out of a route message.
bool carriesLinkNotice(const Packet* packet)
{
    const std::uint8_t id = packet->data[0] == ID_TIMESTAMP && packet->length > 5 ? packet->data[5] : packet->data[0];
    return (id >= ID_CONNECTION_REQUEST_ACCEPTED && id <= ID_MODIFIED_PACKET) || id == ID_PONG ||
           id == ID_SPLIT_MESSAGE_PROGRESS;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    holdStringCompressor();
    writeSeedsToCorpus(argc, argv, [] {
        RoutingSystem origin;
        // To 2 the origin is system 6, so the receiving system (1) takes what 2 hands on for
        // another system's message, not for one of its own.
        origin.peer.slots = {fakeSystem(3)};
        origin.peer.Link(fakeSystem(2), fakeSystem(6));
        Net::RecipientList everyone;
        for (std::uint8_t n = 2; n <= 5; ++n)
            everyone.AddRecipient(fakeSystem(n));
        const unsigned char payload[] = {200, 1, 2, 3, 4, 5};
        const unsigned char stamped[] = {ID_TIMESTAMP, 1, 2, 3, 4, 200, 7};
        origin.router.RouteToList(reinterpret_cast<const char*>(payload), 48, PRIORITY_HIGH, DELIVERY_RELIABLE, 0,
                                  everyone);
        origin.router.RouteToList(reinterpret_cast<const char*>(stamped), 53, PRIORITY_LOW, DELIVERY_RELIABLE_ORDERED,
                                  3, everyone);
        FuzzSeeds seeds;
        for (const FakePeer::Sent& sent : origin.peer.sent) {
            seeds.emplace_back();
            appendRecord(seeds.back(), 0, sent.bytes);
        }
        // A tree naming 3 twice under the receiving system's node.
        Net::BitStream twice;
        twice.Write(static_cast<std::uint8_t>(ID_ROUTE_AND_MULTICAST));
        twice.WritePacked(static_cast<std::uint8_t>(PRIORITY_HIGH));
        twice.WritePacked(static_cast<std::uint8_t>(DELIVERY_RELIABLE));
        twice.WritePacked(std::uint8_t{0});
        twice.Write(std::uint32_t{8});
        twice.AlignWriteOffset();
        twice.Write(std::uint8_t{200});
        twice.Write(fakeSystem(6));
        twice.Write(true);
        twice.Write(fakeSystem(1));
        twice.WritePacked(std::uint16_t{2});
        for (int i = 0; i < 2; ++i) {
            twice.Write(true);
            twice.Write(fakeSystem(3));
            twice.WritePacked(std::uint16_t{0});
        }
        seeds.emplace_back();
        appendRecord(seeds.back(), 0, streamBytes(twice));
        return seeds;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RoutingSystem system;
    if (size > 0 && (data[0] & 1))
        system.router.SetRestrictByType(true), system.router.AddAllowedType(200);
    for (const FuzzRecord& record : splitRecords(data, size)) {
        Packet* packet = FakePeer::MakePacket(record.bytes, record.sender);
        if (system.router.OnReceive(&system.peer, packet) != Net::PLUGIN_DROP && packet->length > 0) {
            (void)packet->data[packet->length - 1]; // what reaches the application lies inside the packet
            if (isRouteMessage(record.bytes) && carriesLinkNotice(packet))
                std::abort();
        }
        ::DeallocatePacket(packet);
        if (!record.bytes.empty())
            system.router.RouteToTarget(reinterpret_cast<const char*>(record.bytes.data()),
                                        static_cast<std::uint32_t>(record.bytes.size() * 8 - record.extra % 8),
                                        PRIORITY_HIGH, DELIVERY_RELIABLE, 0, fakeSystem(4));
    }
    return 0;
}
