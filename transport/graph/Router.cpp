// Router: the route message, splitting the spanning tree by first hop, and forwarding.
#include "transport/graph/Router.h"

#include "transport/MessageIdentifiers.h"
#include "transport/NetPeerInterface.h"
#include "transport/Packet.h"
#include "transport/TransportLimits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace Net {

namespace {

constexpr std::uint16_t kNoPath = 65535;
constexpr std::uint32_t kTimePrefixBits = 40;
constexpr unsigned kTimePrefixBytes = 5;

using Node = ConnectionGraph::PlayerIdAndGroupId;

bool startsWithTimePrefix(const unsigned char* data, std::uint32_t lengthInBytes)
{
    return lengthInBytes > kTimePrefixBytes && data[0] == ID_TIMESTAMP;
}

// A route message, with or without a time prefix in front of it.
bool isRouteMessage(const unsigned char* data, std::uint32_t lengthInBytes)
{
    if (lengthInBytes == 0)
        return false;
    if (data[0] == ID_ROUTE_AND_MULTICAST)
        return true;
    return startsWithTimePrefix(data, lengthInBytes) && data[kTimePrefixBytes] == ID_ROUTE_AND_MULTICAST;
}

void writeSubtree(BitStream& out, const DataStructures::RouteTree<Node>& tree, const RecipientList& recipients)
{
    out.Write(recipients.Contains(tree.node.playerId));
    out.Write(tree.node.playerId);
    out.WritePacked(static_cast<std::uint16_t>(tree.children.Size()));
    for (unsigned i = 0; i < tree.children.Size(); ++i)
        writeSubtree(out, *tree.children[i], recipients);
}

// One subtree node as it travels: recipient bit, system, child count.
struct SubtreeNode {
    bool recipient;
    PlayerID system;
    std::uint16_t childCount;

    bool Read(BitStream& in) { return in.Read(recipient) && in.Read(system) && in.ReadPacked(childCount); }
    void Write(BitStream& out) const
    {
        out.Write(recipient);
        out.Write(system);
        out.WritePacked(childCount);
    }
};

// A first hop and every node of the subtree it serves, in preorder.
using HopSubtree = std::vector<SubtreeNode>;

// Reads the subtrees of this system's children whole before anything is sent: a message cut short
// forwards nothing, and a tree that names a system twice (which no router builds) is refused, so
// one message never costs more sends than there are distinct systems in it.
bool readHops(BitStream& in, const SubtreeNode& self, std::vector<HopSubtree>& hops)
{
    std::vector<PlayerID> named{self.system};
    for (std::uint16_t child = 0; child < self.childCount; ++child) {
        HopSubtree hop;
        // The nodes still owed end at -1: each node adds its child count and takes itself off.
        long long owed = 0;
        do {
            SubtreeNode node;
            if (!node.Read(in))
                return false;
            hop.push_back(node);
            named.push_back(node.system);
            owed += static_cast<long long>(node.childCount) - 1;
        } while (owed != -1);
        hops.push_back(std::move(hop));
    }
    std::sort(named.begin(), named.end());
    return std::adjacent_find(named.begin(), named.end()) == named.end();
}

// The originator is what the sending system claims. A message claiming no system or this one is
// refused: passed on, it would look to the plugins behind the router like a notice this peer made
// itself, or like a message of its own.
bool acceptableOriginator(NetPeerInterface* receiver, PlayerID originator, PlayerID sender)
{
    if (originator == UNASSIGNED_PLAYER_ID)
        return false;
    return originator != receiver->GetInternalID() && originator != receiver->GetExternalID(sender) &&
           originator != receiver->GetExternalID(receiver->GetPlayerIDFromIndex(0));
}

// Notices the peer makes itself about its own links (and the answer to an unconnected ping). A
// routed one would reach the plugins behind the router as that notice about the originator: a
// forged "connection lost" naming a live system would make them drop it. No honest system routes
// these, so such a message is dropped at every hop.
bool isLinkNotice(std::uint8_t id)
{
    switch (id) {
    case ID_CONNECTION_REQUEST_ACCEPTED:
    case ID_CONNECTION_ATTEMPT_FAILED:
    case ID_NEW_INCOMING_CONNECTION:
    case ID_NO_FREE_INCOMING_CONNECTIONS:
    case ID_DISCONNECTION_NOTIFICATION:
    case ID_CONNECTION_LOST:
    case ID_RSA_PUBLIC_KEY_MISMATCH:
    case ID_CONNECTION_BANNED:
    case ID_INVALID_PASSWORD:
    case ID_MODIFIED_PACKET:
    case ID_PONG:
    case ID_SPLIT_MESSAGE_PROGRESS:
        return true;
    default:
        return false;
    }
}

// Whether the payload carries an id the receivers must not get. A payload may carry time prefixes
// of its own, nested, and receivers act on the first id that is not a time stamp, so every id up to
// that one is judged. They read whole bytes, so a payload that ends a few bits into an id byte
// delivers that byte whole, its last bits taken from what followed the payload.
template <typename Refused>
bool carriesRefusedId(const unsigned char* payload, std::uint32_t payloadBits, Refused refused)
{
    for (std::uint64_t at = 0; at * 8 < payloadBits; at += kTimePrefixBytes) {
        if (refused(payload[at]))
            return true;
        if (payload[at] != ID_TIMESTAMP)
            return false;
    }
    return false;
}

// The route header and the payload, which starts on a byte boundary.
void writeHeaderAndPayload(BitStream& out, std::uint8_t priority, std::uint8_t reliability, std::uint8_t channel,
                           const unsigned char* payload, std::uint32_t payloadBits)
{
    out.Write(static_cast<std::uint8_t>(ID_ROUTE_AND_MULTICAST));
    out.WritePacked(priority);
    out.WritePacked(reliability);
    out.WritePacked(channel);
    out.Write(payloadBits);
    out.AlignWriteOffset();
    if (payloadBits % 8 == 0)
        out.Write(payload, payloadBits / 8);
    else
        out.AppendBits(payload, static_cast<int>(payloadBits), false);
}

} // namespace

void Router::AddAllowedType(std::uint8_t messageId)
{
    allowedTypes.Insert(messageId, messageId);
}

void Router::RemoveAllowedType(std::uint8_t messageId)
{
    if (allowedTypes.HasData(messageId))
        allowedTypes.Remove(messageId);
}

bool Router::TypeAllowed(std::uint8_t messageId) const
{
    return !restrictByType || allowedTypes.HasData(messageId);
}

void Router::OnAdded(NetPeerInterface* attachedTo)
{
    peer = attachedTo;
    peer->SetRouter(this);
}

void Router::OnRemoved(NetPeerInterface* attachedTo)
{
    attachedTo->ClearRouter(this);
}

bool Router::RouteToTarget(const char* data, std::uint32_t bitLength, PacketPriority priority,
                           DeliveryMode reliability, std::uint8_t orderingChannel, PlayerID target)
{
    if (target == UNASSIGNED_PLAYER_ID)
        return false;
    // A route message is never routed again, time-stamped or not: a hop the graph lists but the
    // peer has no connection to would otherwise wrap it in a new route message without end.
    if (bitLength >= 8 && isRouteMessage(reinterpret_cast<const unsigned char*>(data), (bitLength + 7) / 8))
        return false;
    return RouteToList(data, bitLength, priority, reliability, orderingChannel, RecipientList(target));
}

bool Router::RouteToList(const char* data, std::uint32_t bitLength, PacketPriority priority,
                         DeliveryMode reliability, std::uint8_t orderingChannel, const RecipientList& recipients)
{
    if (recipients.Count() == 0 || bitLength == 0 || !peer || !linkGraph)
        return false;
    if (bitLength > kMaxMessageBits) {
        char line[128];
        std::snprintf(line, sizeof line, "Router: a routed message of %u bits refused: a message holds at most %u bytes",
                      static_cast<unsigned>(bitLength), unsigned{kMaxMessageBytes});
        peer->LogLine(line);
        return false;
    }
    const PlayerID own = peer->GetExternalID(peer->GetPlayerIDFromIndex(0));
    if (own == UNASSIGNED_PLAYER_ID)
        return false;

    DataStructures::List<Node> destinations;
    for (unsigned i = 0; i < recipients.Count(); ++i)
        destinations.Insert(Node{recipients.At(i), 0});
    Tree tree;
    if (!linkGraph->BuildSpanningTree(tree, destinations, Node{own, 0}, kNoPath))
        return false;

    const auto* payload = reinterpret_cast<const unsigned char*>(data);
    BitStream message;
    if (payload[0] == ID_TIMESTAMP && bitLength >= kTimePrefixBits) {
        message.Write(payload, kTimePrefixBytes);
        payload += kTimePrefixBytes;
        bitLength -= kTimePrefixBits;
    }
    return SendAlongTree(priority, reliability, orderingChannel, tree, payload, bitLength, message, recipients);
}

bool Router::SendAlongTree(PacketPriority priority, DeliveryMode reliability, std::uint8_t orderingChannel,
                           Tree& tree, const unsigned char* payload, std::uint32_t payloadBits, BitStream& message,
                           const RecipientList& recipients)
{
    const auto payloadBytes = static_cast<unsigned>((payloadBits + 7) / 8);
    // A hop the graph links to this system but the peer has no connection to would have its copy
    // handed back to this router, which never routes a route message again; one whose connection
    // is still in its handshake or closing would lose it. None goes then.
    for (unsigned i = 0; i < tree.children.Size(); ++i) {
        const PlayerID hop = tree.children[i]->node.playerId;
        if (peer->IsConnected(hop))
            continue;
        char line[160];
        std::snprintf(line, sizeof line,
                      "Router: a routed message of %u payload bytes refused: its first hop %s is not connected",
                      payloadBytes, hop.FormatAddress(true));
        peer->LogLine(line);
        return false;
    }
    writeHeaderAndPayload(message, static_cast<std::uint8_t>(priority), static_cast<std::uint8_t>(reliability),
                          orderingChannel, payload, payloadBits);
    const int treeStart = message.GetWritePosition();
    // Each hop's copy differs only in its tail.
    auto writeTail = [&](const Tree& hop) {
        message.SetWritePosition(treeStart);
        message.Write(peer->GetExternalID(hop.node.playerId)); // this system as the hop sees it
        writeSubtree(message, hop, recipients);
    };

    // Every copy is judged before any goes, so the recipients get the message all or none.
    for (unsigned i = 0; i < tree.children.Size(); ++i) {
        writeTail(*tree.children[i]);
        const auto bits = static_cast<std::uint64_t>(message.GetUsedBitCount());
        if (message.HasOverflowed() || !peer->CanCarry(reinterpret_cast<const char*>(message.GetBuffer()), bits)) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "Router: a routed message of %u payload bytes refused: its route message is longer than "
                          "the largest message (%u bytes)%s",
                          payloadBytes, unsigned{kMaxMessageBytes},
                          message.HasOverflowed() ? "" : " once coded");
            peer->LogLine(line);
            return false;
        }
    }
    bool sent = true;
    for (unsigned i = 0; i < tree.children.Size(); ++i) {
        const Tree& hop = *tree.children[i];
        writeTail(hop);
        if (peer->Send(&message, priority, reliability, orderingChannel, hop.node.playerId, false))
            continue;
        // Its link closed since it was judged (or the peer stopped).
        char line[160];
        std::snprintf(line, sizeof line, "Router: a routed message of %u payload bytes could not be queued for %s",
                      payloadBytes, hop.node.playerId.FormatAddress(true));
        peer->LogLine(line);
        sent = false;
    }
    return sent;
}

PluginReceiveResult Router::OnReceive(NetPeerInterface* receiver, Packet* packet)
{
    if (!packet || !isRouteMessage(packet->data, packet->length))
        return PLUGIN_PASS;
    const bool timePrefix = packet->data[0] == ID_TIMESTAMP;
    BitStream in(packet->data, packet->length, false);
    BitStream out;
    in.SkipBits(8);
    if (timePrefix) {
        std::uint32_t time;
        if (!in.Read(time))
            return PLUGIN_DROP;
        out.Write(static_cast<std::uint8_t>(ID_TIMESTAMP));
        out.Write(time);
        in.SkipBits(8);
    }

    std::uint8_t priority, reliability, channel;
    std::uint32_t payloadBits;
    if (!in.ReadPacked(priority) || !in.ReadPacked(reliability) || !in.ReadPacked(channel) || !in.Read(payloadBits))
        return PLUGIN_DROP;
    in.AlignReadOffset();
    // Checked before anything is copied: the announced payload must lie inside the message, and
    // the delivery values are passed on to the peer's send.
    if (payloadBits == 0 || payloadBits > static_cast<std::uint32_t>(std::max(in.GetBitsRemaining(), 0)))
        return PLUGIN_DROP;
    if (priority >= NUMBER_OF_PRIORITIES || reliability > DELIVERY_RELIABLE_SEQUENCED || channel >= kOrderingChannels)
        return PLUGIN_DROP;
    const unsigned char* payload = packet->data + in.GetReadPosition() / 8;
    const auto refused = [this](std::uint8_t id) { return !TypeAllowed(id) || isLinkNotice(id); };
    if (carriesRefusedId(payload, payloadBits, refused))
        return PLUGIN_DROP;

    writeHeaderAndPayload(out, priority, reliability, channel, payload, payloadBits);
    in.SkipBits(static_cast<int>(payloadBits));

    PlayerID originator;
    if (!in.Read(originator) || !acceptableOriginator(receiver, originator, packet->playerId))
        return PLUGIN_DROP;
    out.Write(originator);
    const int treeStart = out.GetWritePosition();

    SubtreeNode self;
    std::vector<HopSubtree> hops;
    if (!self.Read(in) || !readHops(in, self, hops))
        return PLUGIN_DROP;
    for (const HopSubtree& hop : hops) {
        out.SetWritePosition(treeStart);
        for (const SubtreeNode& node : hop)
            node.Write(out);
        receiver->Send(&out, static_cast<PacketPriority>(priority), static_cast<DeliveryMode>(reliability), channel,
                       hop.front().system, false);
    }
    if (!self.recipient)
        return PLUGIN_DROP;

    // Delivered as a message of the originator: the payload, behind the time prefix if any.
    const unsigned offset = timePrefix ? kTimePrefixBytes : 0;
    const std::uint32_t payloadBytes = (payloadBits + 7) / 8;
    std::memmove(packet->data + offset, payload, payloadBytes);
    packet->bitCount = payloadBits + (timePrefix ? kTimePrefixBits : 0);
    packet->length = (packet->bitCount + 7) / 8;
    packet->senderIndex = Packet::kNoSlot;
    packet->playerId = originator;
    return PLUGIN_PASS;
}

} // namespace Net
