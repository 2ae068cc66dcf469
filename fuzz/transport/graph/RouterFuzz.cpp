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

bool isLinkNotice(std::uint8_t id)
{
    return (id >= ID_CONNECTION_REQUEST_ACCEPTED && id <= ID_MODIFIED_PACKET) || id == ID_PONG ||
           id == ID_SPLIT_MESSAGE_PROGRESS;
}

// The ids receivers act on in what a route message delivered: each time stamp's and the first id
// behind them. The notices only the peer makes about its own links never come out of a route
// message, nor does a restricted router deliver an id it was not given (the route message's own
// time prefix aside).
bool carriesRefusedId(const Packet* packet, bool routePrefix, bool restricted, bool timeStampAllowed)
{
    for (std::uint32_t at = 0; at < packet->length; at += 5) {
        const std::uint8_t id = packet->data[at];
        const bool allowed = id == 200 || (id == ID_TIMESTAMP && (timeStampAllowed || (routePrefix && at == 0)));
        if (isLinkNotice(id) || (restricted && !allowed))
            return true;
        if (id != ID_TIMESTAMP)
            return false;
    }
    return false;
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
        // A payload with a time prefix of its own behind the route message's.
        const unsigned char nested[] = {ID_TIMESTAMP, 1, 2, 3, 4, ID_TIMESTAMP, 5, 6, 7, 8, 201, 7};
        origin.router.RouteToList(reinterpret_cast<const char*>(nested), 96, PRIORITY_HIGH, DELIVERY_RELIABLE, 0,
                                  everyone);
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
    const bool restricted = size > 0 && (data[0] & 1);
    const bool timeStampAllowed = size > 0 && (data[0] & 2);
    if (restricted)
        system.router.SetRestrictByType(true), system.router.AddAllowedType(200);
    if (timeStampAllowed)
        system.router.AddAllowedType(ID_TIMESTAMP);
    for (const FuzzRecord& record : splitRecords(data, size)) {
        Packet* packet = FakePeer::MakePacket(record.bytes, record.sender);
        if (system.router.OnReceive(&system.peer, packet) != Net::PLUGIN_DROP && packet->length > 0) {
            (void)packet->data[packet->length - 1]; // what reaches the application lies inside the packet
            if (isRouteMessage(record.bytes) &&
                carriesRefusedId(packet, record.bytes[0] == ID_TIMESTAMP, restricted, timeStampAllowed))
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
