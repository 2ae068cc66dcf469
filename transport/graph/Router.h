// The plugin that delivers messages to unconnected systems along a connection graph.
#pragma once
#include "transport/BitStream.h"
#include "transport/DS_OrderedList.h"
#include "transport/PluginInterface.h"
#include "transport/RouterInterface.h"
#include "transport/graph/ConnectionGraph.h"
#include "transport/graph/RecipientList.h"

#include <cstdint>

namespace Net {

// Delivers messages to systems this peer is not connected to, along the shortest paths of a
// connection graph's links: one copy goes to each first hop with the part of the spanning tree
// that hop serves, and every system on the way forwards it further and keeps a copy when it is
// a recipient itself.
class Router final : public PluginInterface, public RouterInterface {
public:
    Router() = default;
    virtual ~Router() { DetachFromPeers(); }
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // The links to route over, kept by a connection graph on the same peer (not owned).
    void SetLinkGraph(ConnectionGraph::Graph* graph) { linkGraph = graph; }
    void SetRestrictByType(bool restrict) { restrictByType = restrict; }
    void AddAllowedType(std::uint8_t messageId);
    void RemoveAllowedType(std::uint8_t messageId);

    void OnAdded(NetPeerInterface* peer) override;
    void OnRemoved(NetPeerInterface* peer) override;
    PluginReceiveResult OnReceive(NetPeerInterface* peer, Packet* packet) override;

    bool RouteToTarget(const char* data, std::uint32_t bitLength, PacketPriority priority, DeliveryMode reliability,
                       std::uint8_t orderingChannel, PlayerID target) override;
    bool RouteToList(const char* data, std::uint32_t bitLength, PacketPriority priority, DeliveryMode reliability,
                     std::uint8_t orderingChannel, const RecipientList& recipients);

private:
    using Tree = DataStructures::RouteTree<ConnectionGraph::PlayerIdAndGroupId>;

    // False, sending nothing, when a hop's copy cannot be carried; else whether every copy went.
    bool SendAlongTree(PacketPriority priority, DeliveryMode reliability, std::uint8_t orderingChannel, Tree& tree,
                       const unsigned char* payload, std::uint32_t payloadBits, BitStream& message,
                       const RecipientList& recipients);
    bool TypeAllowed(std::uint8_t messageId) const;

    ConnectionGraph::Graph* linkGraph = nullptr;
    bool restrictByType = false;
    DataStructures::OrderedList<std::uint8_t, std::uint8_t> allowedTypes;
    NetPeerInterface* peer = nullptr;
};

} // namespace Net
