// ConnectionGraph: the graph exchange, the flooding of changes and the graph's wire form.
#include "transport/graph/ConnectionGraph.h"

#include "transport/MessageIdentifiers.h"
#include "transport/NetAssert.h"
#include "transport/NetPeerInterface.h"
#include "transport/Packet.h"
#include "transport/StringCompressor.h"

#include <cstring>

namespace Net {

namespace {

// Keeps a weighted graph of which systems are connected to which, shared with the peers that
// exchanged graphs. A newly accepted connection leads to a request, a reply carrying one graph and
// an update carrying the other; both sides then list each other in graphPeers, the targets of
// later floods. Changes to links arrive from local connection events or from those peers, are
// applied to the graph first and are relayed only if they altered it, which is what ends a flood.
// Each relayed message carries a list of systems that need no further copy. Closed links are
// queued and worked off before the next packet or update is handled.
constexpr int kPasswordField = 256; // 255 characters and the terminator
// Every graph message uses this one ordered channel, so the notice that a link is gone cannot
// overtake the earlier notice that it was made.
constexpr std::uint8_t kGraphChannel = 31;
// The size of the notice built in NotifyRemoteConnection: one id byte, two group bytes and two
// ping bytes leave twelve, six for each PlayerID. It must change together with the fields written
// there.
constexpr std::uint32_t kNoticeBytes = 17;
// What a ping of -1 becomes when cast to 16 bits; AddAndRelayConnection stores 0 in its place.
constexpr std::uint16_t kUnknownPing = 65535;

void send(NetPeerInterface* peer, BitStream& message, PlayerID target)
{
    peer->Send(&message, PRIORITY_LOW, DELIVERY_RELIABLE_ORDERED, kGraphChannel, target, false);
}

void addOnce(ConnectionGraph::SystemList& list, PlayerID system)
{
    list.Insert(system, system);
}

} // namespace

// Returns false when the list is cut short, but the systems read up to then stay in it. Callers go
// on with such a partial list: it can cost repeated messages, while the check for an actual change
// still ends the flood.
bool DeserializeIgnoreList(ConnectionGraph::SystemList& list, BitStream& in)
{
    std::uint16_t count;
    if (!in.Read(count))
        return false;
    for (std::uint16_t i = 0; i < count; ++i) {
        PlayerID system;
        if (!in.Read(system))
            return false;
        addOnce(list, system);
    }
    return true;
}

ConnectionGraph::ConnectionGraph()
{
    // Group 0 is the one OnReceive gives to direct connections, so links between such systems pass
    // the subscription checks from the start.
    subscribedGroups.Insert(0, 0);
}

ConnectionGraph::~ConnectionGraph()
{
    DetachFromPeers();
}

// Null and the empty string both clear the password, after which PasswordMatches accepts whatever
// a peer sends. A password may have up to 255 characters, as the field on the wire counts the
// terminator.
void ConnectionGraph::SetPassword(const char* password)
{
    if (!password || !*password) {
        this->password.clear();
        return;
    }
    NET_ASSERT(strlen(password)<256);
    this->password = password;
}

void ConnectionGraph::SubscribeGroup(std::uint8_t group)
{
    subscribedGroups.Insert(group, group);
}

void ConnectionGraph::UnsubscribeGroup(std::uint8_t group)
{
    subscribedGroups.Remove(group);
}

// ---------------------------------------------------------------------------------------------
// Plugin operations

void ConnectionGraph::Update(NetPeerInterface* peer)
{
    HandleClosedLinks(peer);
}

void ConnectionGraph::OnLinkClosed(NetPeerInterface*, PlayerID system)
{
    // Called on the peer's update thread, so the graph is not touched here; HandleClosedLinks does
    // the work later from Update or OnReceive.
    closedLinks.Push(system);
}

void ConnectionGraph::HandleClosedLinks(NetPeerInterface* peer)
{
    const std::vector<PlayerID> closed = closedLinks.Take();
    for (PlayerID system : closed)
        HandleDroppedConnection(peer, system, ID_CONNECTION_GRAPH_DISCONNECTION_NOTIFICATION);
}

// Forgets all that was learned through connections, including closes still queued, so that none is
// applied to a graph built after a restart. The password and the subscribed groups stay.
void ConnectionGraph::OnPeerStopping(NetPeerInterface*)
{
    closedLinks.Clear();
    graph.RemoveAllNodes();
    graphPeers.Clear();
    ownAddressSeenBy.clear();
}

PluginReceiveResult ConnectionGraph::OnReceive(NetPeerInterface* peer, Packet* packet)
{
    if (!packet || packet->length == 0)
        return PLUGIN_PASS;
    // Were a queued close handled after a new connection from the same address, it would remove
    // the link just added for that connection.
    HandleClosedLinks(peer); // closes reported since the last Update come first
    switch (packet->data[0]) {
    case ID_CONNECTION_REQUEST_ACCEPTED:
        if (trackNewConnections) {
            // Only the side whose request was accepted asks for the graph; the accepting side
            // answers, so one connection gives one exchange.
            RequestGraph(peer, packet->playerId);
            AddNewConnection(peer, packet->playerId, 0);
        }
        return PLUGIN_PASS;
    case ID_NEW_INCOMING_CONNECTION:
        if (trackNewConnections)
            AddNewConnection(peer, packet->playerId, 0);
        return PLUGIN_PASS;
    case ID_DISCONNECTION_NOTIFICATION:
        HandleDroppedConnection(peer, packet->playerId, ID_CONNECTION_GRAPH_DISCONNECTION_NOTIFICATION);
        return PLUGIN_PASS;
    case ID_CONNECTION_LOST:
        HandleDroppedConnection(peer, packet->playerId, ID_CONNECTION_GRAPH_CONNECTION_LOST);
        return PLUGIN_PASS;
    case ID_CONNECTION_GRAPH_REQUEST:
        OnGraphRequest(peer, packet);
        return PLUGIN_DROP;
    case ID_CONNECTION_GRAPH_REPLY:
        OnGraphReply(peer, packet);
        return PLUGIN_DROP;
    case ID_CONNECTION_GRAPH_UPDATE:
        OnGraphUpdate(peer, packet);
        return PLUGIN_DROP;
    case ID_CONNECTION_GRAPH_NEW_CONNECTION:
        OnNewConnectionNotice(peer, packet);
        return PLUGIN_DROP;
    case ID_CONNECTION_GRAPH_CONNECTION_LOST:
    case ID_CONNECTION_GRAPH_DISCONNECTION_NOTIFICATION:
        // The handler relays the notice under its original id, so it has to run before the id is
        // rewritten below. It returns false for a link not in the graph, so a notice arriving by a
        // second path is not reported to the application again.
        if (!OnConnectionDropNotice(peer, packet))
            return PLUGIN_DROP;
        // The application learns of the loss under the notice's own id; the rest stays as it came.
        packet->data[0] = packet->data[0] == ID_CONNECTION_GRAPH_CONNECTION_LOST ? ID_REMOTE_CONNECTION_LOST
                                                                                 : ID_REMOTE_DISCONNECTION_NOTIFICATION;
        return PLUGIN_PASS;
    default:
        return PLUGIN_PASS;
    }
}

// ---------------------------------------------------------------------------------------------
// Links

void ConnectionGraph::AddNewConnection(NetPeerInterface* peer, PlayerID remote, std::uint8_t remoteGroup)
{
    // With tracking off, a connection is still added if its group is subscribed.
    if (!trackNewConnections && !IsSubscribed(remoteGroup))
        return;
    const PlayerIdAndGroupId conn1{remote, remoteGroup};
    const PlayerIdAndGroupId conn2{peer->GetExternalID(remote), ownGroupId};
    // Remembered for HandleDroppedConnection, which needs this address to find the link when the
    // peer can no longer give it.
    if (conn2.playerId != UNASSIGNED_PLAYER_ID)
        ownAddressSeenBy[remote] = conn2.playerId;
    const std::uint16_t ping = static_cast<std::uint16_t>(peer->GetAveragePing(remote));
    SystemList ignore;
    AddAndRelayConnection(peer, ignore, conn1, conn2, ping);
}

bool ConnectionGraph::IsKeepableLink(const PlayerIdAndGroupId& conn1, const PlayerIdAndGroupId& conn2)
{
    // Links read from the network may name no system, or one system twice: nothing to keep.
    if (conn1.playerId == UNASSIGNED_PLAYER_ID || conn2.playerId == UNASSIGNED_PLAYER_ID || conn1 == conn2)
        return false;
    // Counts only the ends that are new to the graph. With maxNodes 10 and 9 nodes held, a link
    // with one new end fits (10), while one with two new ends is refused (11).
    const unsigned added = (graph.HasNode(conn1) ? 0u : 1u) + (graph.HasNode(conn2) ? 0u : 1u);
    return graph.GetNodeCount() + added <= maxNodes;
}

void ConnectionGraph::AddAndRelayConnection(NetPeerInterface* peer, SystemList& ignore,
                                            const PlayerIdAndGroupId& conn1, const PlayerIdAndGroupId& conn2,
                                            std::uint16_t ping)
{
    // A link already held is neither updated nor relayed. This ends the flood when the same notice
    // comes back through a cycle of peers.
    if (graph.HasLink(conn1, conn2) || !IsKeepableLink(conn1, conn2))
        return;
    if (ping == kUnknownPing)
        ping = 0;
    graph.SetLink(conn1, conn2, ping);

    BitStream message;
    message.Write(static_cast<std::uint8_t>(ID_CONNECTION_GRAPH_NEW_CONNECTION));
    message.Write(conn1.playerId);
    message.Write(conn1.groupId);
    message.Write(conn2.playerId);
    message.Write(conn2.groupId);
    message.Write(ping);
    // Both ends of the link know of it already, so neither is sent the notice.
    addOnce(ignore, conn2.playerId);
    addOnce(ignore, conn1.playerId);
    RelayWithIgnoreList(peer, message, ignore);
}

// Returns true only if the link was held and is now dropped. A second report of the same loss
// finds no link and goes no further, so a close seen both as a packet and through the queue is
// relayed once.
bool ConnectionGraph::RemoveAndRelayConnection(NetPeerInterface* peer, SystemList& ignore, std::uint8_t messageId,
                                               PlayerID system1, PlayerID system2)
{
    const PlayerIdAndGroupId node1{system1, 0};
    const PlayerIdAndGroupId node2{system2, 0};
    if (!graph.HasLink(node1, node2))
        return false;
    graph.DropLink(node1, node2);

    BitStream message;
    message.Write(messageId);
    message.Write(system1);
    message.Write(system2);
    addOnce(ignore, system1);
    addOnce(ignore, system2);
    RelayWithIgnoreList(peer, message, ignore);
    return true;
}

// Appends the list of informed systems to the message and sends it to the graph peers not in
// ignore. With peers A, B and C and A ignored, B and C both receive the list A, this system, B, C,
// so B does not pass the message on to C. The message must hold its complete body on entry and
// cannot be relayed again, since the list is written into it; ignore grows as well. With no
// targets, both are left as they were.
void ConnectionGraph::RelayWithIgnoreList(NetPeerInterface* peer, BitStream& message, SystemList& ignore)
{
    DataStructures::List<PlayerID> targets;
    for (unsigned i = 0; i < graphPeers.Size(); ++i)
        if (!ignore.HasData(graphPeers[i]))
            targets.Insert(graphPeers[i]);
    if (targets.Size() == 0)
        return;
    // This system goes in under the address by which the first target sees it, so that receivers
    // do not send the message back.
    addOnce(ignore, peer->GetExternalID(targets[0]));

    // Receivers learn every system that has the message or is being sent it.
    message.Write(static_cast<std::uint16_t>(ignore.Size() + targets.Size()));
    for (unsigned i = 0; i < ignore.Size(); ++i)
        message.Write(ignore[i]);
    for (unsigned i = 0; i < targets.Size(); ++i)
        message.Write(targets[i]);
    for (unsigned i = 0; i < targets.Size(); ++i)
        send(peer, message, targets[i]);
}

void ConnectionGraph::HandleDroppedConnection(NetPeerInterface* peer, PlayerID dropped, std::uint8_t messageId)
{
    NET_ASSERT(peer);
    // Removed before the relay below, which would otherwise pick the lost system as a target.
    if (graphPeers.HasData(dropped))
        graphPeers.Remove(dropped);
    PlayerID ownAddress = peer->GetExternalID(dropped);
    auto seen = ownAddressSeenBy.find(dropped);
    if (seen != ownAddressSeenBy.end()) {
        // Once the connection is gone the peer may have no address to give, and the link could not
        // be found without its second end; the address stored when the link was added stands in.
        if (ownAddress == UNASSIGNED_PLAYER_ID)
            ownAddress = seen->second;
        ownAddressSeenBy.erase(seen);
    }
    SystemList ignore;
    RemoveAndRelayConnection(peer, ignore, messageId, dropped, ownAddress);
}

// ---------------------------------------------------------------------------------------------
// Graph exchange

void ConnectionGraph::WritePassword(BitStream& out) const
{
    StringCompressor::Instance()->EncodeString(password.c_str(), kPasswordField, &out, 0);
}

// The field is decoded even when no password is set here, because that moves the stream on to the
// graph that follows it in a reply. A field that fails to decode counts as empty, so it matches
// only if no password is set here.
bool ConnectionGraph::PasswordMatches(BitStream& in) const
{
    char received[kPasswordField] = {};
    if (!StringCompressor::Instance()->DecodeString(received, kPasswordField, &in, 0))
        received[0] = 0;
    received[kPasswordField - 1] = 0;
    return password.empty() || password == received;
}

void ConnectionGraph::RequestGraph(NetPeerInterface* peer, PlayerID target)
{
    BitStream message;
    message.Write(static_cast<std::uint8_t>(ID_CONNECTION_GRAPH_REQUEST));
    WritePassword(message);
    send(peer, message, target);
}

void ConnectionGraph::OnGraphRequest(NetPeerInterface* peer, Packet* packet)
{
    BitStream in(packet->data, packet->length, false);
    in.SkipBits(8);
    if (!PasswordMatches(in))
        return;
    BitStream reply;
    reply.Write(static_cast<std::uint8_t>(ID_CONNECTION_GRAPH_REPLY));
    WritePassword(reply);
    WriteWeightedGraph(reply);
    send(peer, reply, packet->playerId);
    // The requester answers the reply with its own graph, and OnGraphUpdate accepts that only from
    // a system already in graphPeers.
    addOnce(graphPeers, packet->playerId);
}

void ConnectionGraph::OnGraphReply(NetPeerInterface* peer, Packet* packet)
{
    BitStream in(packet->data, packet->length, false);
    in.SkipBits(8);
    if (!PasswordMatches(in))
        return;

    // Our graph as it was before the merge: the sender lacks exactly that part.
    BitStream update;
    update.Write(static_cast<std::uint8_t>(ID_CONNECTION_GRAPH_UPDATE));
    WriteWeightedGraph(update);
    update.Write(static_cast<std::uint16_t>(1));
    // The ignore list of this update has one entry, this system as the receiver sees it, in the
    // form RelayWithIgnoreList writes and DeserializeIgnoreList reads.
    update.Write(peer->GetExternalID(packet->playerId));
    send(peer, update, packet->playerId);
    addOnce(graphPeers, packet->playerId);

    // Other peers are told only if the merge brought a new link. The replying system is left out,
    // since those links came from it.
    if (DeserializeWeightedGraph(in, peer)) {
        SystemList ignore;
        addOnce(ignore, packet->playerId);
        RelayGraphUpdate(peer, ignore);
    }
}

void ConnectionGraph::RelayGraphUpdate(NetPeerInterface* peer, SystemList& ignore)
{
    BitStream message;
    message.Write(static_cast<std::uint8_t>(ID_CONNECTION_GRAPH_UPDATE));
    WriteWeightedGraph(message);
    RelayWithIgnoreList(peer, message, ignore);
}

void ConnectionGraph::OnGraphUpdate(NetPeerInterface* peer, Packet* packet)
{
    // Updates and link notices count only from systems that completed the password exchange.
    if (!graphPeers.HasData(packet->playerId))
        return;
    BitStream in(packet->data, packet->length, false);
    in.SkipBits(8);
    // An update that adds no link stops here, which keeps graphs from circling among peers
    // forever.
    if (!DeserializeWeightedGraph(in, peer))
        return;
    SystemList ignore;
    // The list directly follows the graph in the stream, so it can be read only after the graph
    // has been.
    DeserializeIgnoreList(ignore, in);
    addOnce(ignore, packet->playerId);
    RelayGraphUpdate(peer, ignore);
}

void ConnectionGraph::OnNewConnectionNotice(NetPeerInterface* peer, Packet* packet)
{
    if (!graphPeers.HasData(packet->playerId))
        return;
    BitStream in(packet->data, packet->length, false);
    in.SkipBits(8);
    PlayerIdAndGroupId node1, node2;
    std::uint16_t ping;
    if (!in.Read(node1.playerId) || !in.Read(node1.groupId) || !in.Read(node2.playerId) || !in.Read(node2.groupId) ||
        !in.Read(ping))
        return;
    SystemList ignore;
    DeserializeIgnoreList(ignore, in);
    addOnce(ignore, packet->playerId);
    AddAndRelayConnection(peer, ignore, node1, node2, ping);
}

bool ConnectionGraph::OnConnectionDropNotice(NetPeerInterface* peer, Packet* packet)
{
    if (!graphPeers.HasData(packet->playerId))
        return false;
    BitStream in(packet->data, packet->length, false);
    in.SkipBits(8);
    PlayerID system1, system2;
    if (!in.Read(system1) || !in.Read(system2))
        return false;
    SystemList ignore;
    DeserializeIgnoreList(ignore, in);
    addOnce(ignore, packet->playerId);
    // The id is passed on as received, so systems further along can also tell a lost connection
    // from an orderly disconnection.
    return RemoveAndRelayConnection(peer, ignore, packet->data[0], system1, system2);
}

// ---------------------------------------------------------------------------------------------
// Graph form

void ConnectionGraph::WriteWeightedGraph(BitStream& out)
{
    // Nodes without links are written too, with a count of 0. The reader stores only links, so
    // such a node does not reach its graph.
    out.WritePacked(static_cast<std::uint32_t>(graph.GetNodeCount()));
    for (unsigned i = 0; i < graph.GetNodeCount(); ++i) {
        const PlayerIdAndGroupId node = graph.GetNodeAtIndex(i);
        out.Write(node.playerId);
        out.Write(node.groupId);
        // The count is written as 0 and filled in once the links have been counted. Aligning puts
        // it on a byte boundary, and DeserializeWeightedGraph has to align at the same point to
        // stay in step.
        out.AlignWriteOffset();
        const int countPosition = out.GetWritePosition();
        out.Write(static_cast<std::uint16_t>(0));
        std::uint16_t written = 0;
        // Each undirected link once, under its smaller end.
        for (unsigned j = 0; j < graph.GetNeighbourCount(i); ++j) {
            const PlayerIdAndGroupId neighbour = graph.GetNeighbourAtIndex(i, j);
            // For systems A < B < C with links A-B and A-C, A writes two links, and B and C write
            // none.
            if (!(neighbour.playerId > node.playerId))
                continue;
            out.Write(neighbour.playerId);
            out.Write(neighbour.groupId);
            out.Write(graph.GetWeightAtIndex(i, j));
            ++written;
        }
        const int end = out.GetWritePosition();
        out.SetWritePosition(countPosition);
        out.Write(written);
        // Back to the end, or the next node would overwrite the links just written.
        out.SetWritePosition(end);
    }
}

// Merges a received graph into this one and returns whether any link was new. Nothing is removed,
// and a link that differs only in weight takes the new weight without counting as a change, so
// ping differences alone start no flood.
bool ConnectionGraph::DeserializeWeightedGraph(BitStream& in, NetPeerInterface* peer)
{
    // The counts are only loop bounds: a graph cut short ends at its first missing field, and
    // the links read before it stay.
    bool changed = false;
    std::uint32_t nodeCount;
    if (!in.ReadPacked(nodeCount))
        return false;
    for (std::uint32_t i = 0; i < nodeCount; ++i) {
        PlayerIdAndGroupId node;
        std::uint16_t edgeCount;
        if (!in.Read(node.playerId) || !in.Read(node.groupId))
            return changed;
        in.AlignReadOffset();
        if (!in.Read(edgeCount))
            return changed;
        for (std::uint16_t j = 0; j < edgeCount; ++j) {
            PlayerIdAndGroupId neighbour;
            std::uint16_t weight;
            if (!in.Read(neighbour.playerId) || !in.Read(neighbour.groupId) || !in.Read(weight))
                return changed;
            // Skipped only after all the link's fields were read, so the stream stands at the next
            // link.
            if (!IsSubscribed(node.groupId) || !IsSubscribed(neighbour.groupId))
                continue;
            if (!IsKeepableLink(node, neighbour))
                continue;
            // Has to come before SetLink: once the link is stored it no longer counts as unseen,
            // and the application would not be told.
            if (IsUnseenRemoteLink(peer, node, neighbour))
                NotifyRemoteConnection(peer, node, neighbour, weight);
            if (!graph.HasLink(node, neighbour))
                changed = true;
            graph.SetLink(node, neighbour, weight);
        }
    }
    return changed;
}

// True for a link the application has not heard of in another way: not yet in the graph, in
// subscribed groups, and not one of this system's own connections.
bool ConnectionGraph::IsUnseenRemoteLink(NetPeerInterface* peer, const PlayerIdAndGroupId& conn1,
                                         const PlayerIdAndGroupId& conn2)
{
    if (graph.HasLink(conn1, conn2))
        return false;
    if (!IsSubscribed(conn1.groupId) || !IsSubscribed(conn2.groupId))
        return false;
    // A link between two systems that are both connected to this one is not announced; if only one
    // of them is, it can be.
    if (peer->GetIndexFromPlayerID(conn1.playerId) != -1 && peer->GetIndexFromPlayerID(conn2.playerId) != -1)
        return false;
    // This system's own address is what a remote end sees, and may differ between the two. If
    // either form is an end of the link, the link is this system's own connection.
    const PlayerID seen1 = peer->GetExternalID(conn1.playerId);
    const PlayerID seen2 = peer->GetExternalID(conn2.playerId);
    return seen1 != conn1.playerId && seen1 != conn2.playerId && seen2 != conn1.playerId &&
           seen2 != conn2.playerId;
}

// Puts a notice in the peer's own packet queue, so the application receives it like any other
// message, though it never crossed the network.
void ConnectionGraph::NotifyRemoteConnection(NetPeerInterface* peer, const PlayerIdAndGroupId& conn1,
                                             const PlayerIdAndGroupId& conn2, std::uint16_t ping)
{
    BitStream notice;
    notice.Write(static_cast<std::uint8_t>(ID_REMOTE_NEW_INCOMING_CONNECTION));
    notice.Write(conn1.playerId);
    notice.Write(conn1.groupId);
    notice.Write(conn2.playerId);
    notice.Write(conn2.groupId);
    notice.Write(ping);
    Packet* packet = CreatePacket(kNoticeBytes);
    packet->bitCount = kNoticeBytes * 8;
    packet->length = kNoticeBytes;
    std::memcpy(packet->data, notice.GetBuffer(), kNoticeBytes);
    // Made here, not received: it has no sender.
    packet->playerId = UNASSIGNED_PLAYER_ID;
    packet->senderIndex = Packet::kNoSlot;
    peer->RequeuePacket(packet, false);
}

} // namespace Net
