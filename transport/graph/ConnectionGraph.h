// The plugin that keeps a shared graph of which systems are connected to which.
#pragma once
#include "transport/BitStream.h"
#include "transport/ClosedLinkQueue.h"
#include "transport/DS_OrderedList.h"
#include "transport/PlayerID.h"
#include "transport/PluginInterface.h"
#include "transport/graph/LinkGraph.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Net {

// Keeps a graph of which systems are connected to which (link weight: average ping in ms) and
// keeps it in step with the graphs of the systems it exchanges graph messages with. Changes are
// flooded with a list of the systems that already have them, so no message crosses a link twice.
class ConnectionGraph final : public PluginInterface {
public:
    // A graph node. Equal and ordered by the system alone: the group is carried, not compared.
    struct PlayerIdAndGroupId {
        PlayerID playerId = UNASSIGNED_PLAYER_ID;
        std::uint8_t groupId = 0;

        friend bool operator==(const PlayerIdAndGroupId& a, const PlayerIdAndGroupId& b)
        {
            return a.playerId == b.playerId;
        }
        friend bool operator<(const PlayerIdAndGroupId& a, const PlayerIdAndGroupId& b)
        {
            return a.playerId < b.playerId;
        }
    };
    using Graph = DataStructures::LinkGraph<PlayerIdAndGroupId, std::uint16_t>;
    using SystemList = DataStructures::OrderedList<PlayerID, PlayerID>;

    static constexpr unsigned kDefaultMaxNodes = 4096;

    ConnectionGraph();
    virtual ~ConnectionGraph();
    ConnectionGraph(const ConnectionGraph&) = delete;
    ConnectionGraph& operator=(const ConnectionGraph&) = delete;

    // Shared secret of the graph exchange; null or empty for none. At most 255 characters.
    void SetPassword(const char* password);
    Graph* GetGraph() { return &graph; }
    void SetTrackNewConnections(bool track) { trackNewConnections = track; }
    void SetOwnGroupId(std::uint8_t group) { ownGroupId = group; }
    void SubscribeGroup(std::uint8_t group);
    void UnsubscribeGroup(std::uint8_t group);
    // Links that would take the graph past this many systems are ignored, so peers cannot make
    // the cost matrix (two bytes per pair of systems) take unbounded memory.
    void SetMaxNodes(unsigned count) { maxNodes = count; }
    // Systems graph messages are exchanged with.
    const SystemList& GetGraphPeers() const { return graphPeers; }

    void Update(NetPeerInterface* peer) override;
    PluginReceiveResult OnReceive(NetPeerInterface* peer, Packet* packet) override;
    void OnPeerStopping(NetPeerInterface* peer) override;
    // Called on the peer's update thread: handed over to the user thread's next Update.
    void OnLinkClosed(NetPeerInterface* peer, PlayerID system) override;

private:
    void HandleClosedLinks(NetPeerInterface* peer);
    void AddNewConnection(NetPeerInterface* peer, PlayerID remote, std::uint8_t remoteGroup);
    void AddAndRelayConnection(NetPeerInterface* peer, SystemList& ignore, const PlayerIdAndGroupId& conn1,
                               const PlayerIdAndGroupId& conn2, std::uint16_t ping);
    bool RemoveAndRelayConnection(NetPeerInterface* peer, SystemList& ignore, std::uint8_t messageId,
                                  PlayerID system1, PlayerID system2);
    void RelayWithIgnoreList(NetPeerInterface* peer, BitStream& message, SystemList& ignore);
    void HandleDroppedConnection(NetPeerInterface* peer, PlayerID dropped, std::uint8_t messageId);
    void RequestGraph(NetPeerInterface* peer, PlayerID target);
    void RelayGraphUpdate(NetPeerInterface* peer, SystemList& ignore);
    void OnGraphRequest(NetPeerInterface* peer, Packet* packet);
    void OnGraphReply(NetPeerInterface* peer, Packet* packet);
    void OnGraphUpdate(NetPeerInterface* peer, Packet* packet);
    void OnNewConnectionNotice(NetPeerInterface* peer, Packet* packet);
    bool OnConnectionDropNotice(NetPeerInterface* peer, Packet* packet);

    void WritePassword(BitStream& out) const;
    // Reads a password text and answers whether it opens the exchange.
    bool PasswordMatches(BitStream& in) const;
    void WriteWeightedGraph(BitStream& out);
    bool DeserializeWeightedGraph(BitStream& in, NetPeerInterface* peer);
    bool IsUnseenRemoteLink(NetPeerInterface* peer, const PlayerIdAndGroupId& conn1, const PlayerIdAndGroupId& conn2);
    void NotifyRemoteConnection(NetPeerInterface* peer, const PlayerIdAndGroupId& conn1,
                                const PlayerIdAndGroupId& conn2, std::uint16_t ping);
    // Whether a link between the two names two systems and fits under the node limit.
    bool IsKeepableLink(const PlayerIdAndGroupId& conn1, const PlayerIdAndGroupId& conn2);
    bool IsSubscribed(std::uint8_t group) const { return subscribedGroups.HasData(group); }

    std::string password;
    SystemList graphPeers;
    Graph graph;
    bool trackNewConnections = true;
    std::uint8_t ownGroupId = 0;
    DataStructures::OrderedList<std::uint8_t, std::uint8_t> subscribedGroups;
    unsigned maxNodes = kDefaultMaxNodes;

    // This system's address as each directly linked system saw it when the link was made: a
    // close is handled on the user thread, when the peer may have reused the closed slot.
    std::map<PlayerID, PlayerID> ownAddressSeenBy;

    ClosedLinkQueue closedLinks; // reported by the update thread, not yet handled
};

// Reads an ignore list (count, then systems), adding each entry once. False on a short read;
// the entries read before it stay.
bool DeserializeIgnoreList(ConnectionGraph::SystemList& list, BitStream& in);

} // namespace Net
